// Named node tree (the node hierarchies of the models). A node owns its children, its name
// and its data block; its siblings belong to its parent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CqHierarchy {
public:
    CqHierarchy() = default;
    // Deletes the node's subtree and unlinks the node; its siblings stay in the tree.
    virtual ~CqHierarchy();
    CqHierarchy(const CqHierarchy&) = delete;
    CqHierarchy& operator=(const CqHierarchy&) = delete;

    // The name (null when none); copied into out (cut to outSize bytes) when out is given.
    virtual const char* GetName(char* out, size_t outSize) const;
    // Replaces the name with a copy; null removes it.
    virtual void SetName(const char* name);
    // Releases the data, then a zeroed block of size bytes (null when it cannot be made).
    virtual void* CreateData(int32_t size);
    virtual void ReleaseData();
    virtual void* GetData() const { return data_; }
    // Depth first from this node: the node, its subtree, then its later siblings with theirs.
    virtual CqHierarchy* FindById(int32_t id);
    virtual CqHierarchy* FindByName(const char* name);
    // Deletes node with its subtree and closes the gap among its siblings. False for null,
    // a node without a previous link (a root), or this node or one above it.
    virtual bool DeleteNode(CqHierarchy* node);
    // A new empty node under this one: the first child, or linked right after the first child.
    virtual CqHierarchy* AddChild();
    // Deletes every child with its subtree; false when there is none.
    virtual bool DeleteChildren();
    // Moves node with its subtree under parent, linked as AddChild links a new node. False when
    // either is null, node has no previous link, or parent is node or lies below it.
    virtual bool MoveUnder(CqHierarchy* parent, CqHierarchy* node);

    CqHierarchy* Child() const { return child_; }
    CqHierarchy* Next() const { return next_; }
    CqHierarchy* Parent() const { return parent_; }
    // The parent for a first child, otherwise the sibling before.
    CqHierarchy* Previous() const { return previous_; }
    int32_t GetId() const { return id_; }
    void SetId(int32_t id) { id_ = id; }
    // Not owned: the models keep their node objects here.
    void* GetUser() const { return user_; }
    void SetUser(void* user) { user_ = user; }

private:
    template <class Match>
    CqHierarchy* Search(Match match);
    bool IsAtOrAbove(const CqHierarchy* node) const;
    static void Unlink(CqHierarchy* node);
    static void LinkUnder(CqHierarchy* parent, CqHierarchy* node);

    CqHierarchy* child_ = nullptr;
    CqHierarchy* next_ = nullptr;
    CqHierarchy* parent_ = nullptr;
    CqHierarchy* previous_ = nullptr;
    int32_t id_ = 0;
    void* user_ = nullptr;
    char* name_ = nullptr;
    void* data_ = nullptr;
};

// Depth first from first without recursion: a node, its subtree, then its later siblings
// with theirs; enter(node) comes before the node's subtree and leave(node) after it.
template <class Enter, class Leave>
void WalkTree(CqHierarchy* first, Enter enter, Leave leave) {
    std::vector<CqHierarchy*> path;
    CqHierarchy* at = first;
    for (;;) {
        if (at) {
            enter(at);
            path.push_back(at);
            at = at->Child();
            continue;
        }
        if (path.empty()) break;
        CqHierarchy* done = path.back();
        path.pop_back();
        leave(done);
        at = done->Next();
    }
}
