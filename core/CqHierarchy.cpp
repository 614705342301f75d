/*
 * Keeps a tree of nodes through four raw links and walks, relinks and deletes it without
 * recursion. The previous link does double duty: it names the parent for a first child and the
 * sibling before for a later one, so null there marks a root or an unlinked node. DeleteNode and
 * MoveUnder test that link and refuse a node at or above the place they work on, then leave it to
 * Unlink and LinkUnder to keep both directions of the links in step.
 */
#include "core/CqHierarchy.h"

#include <cstring>
#include <new>

#include "core/base.h"

CqHierarchy::~CqHierarchy() {
    // A node deleted directly leaves no dangling link in its tree.
    if (previous_) Unlink(this);
    DeleteChildren();
    SetName(nullptr);
    ReleaseData();
}

const char* CqHierarchy::GetName(char* out, size_t outSize) const {
    if (out && outSize > 0) CopyText(out, outSize, name_ ? name_ : "");
    return name_;
}

void CqHierarchy::SetName(const char* name) {
    delete[] name_;
    name_ = nullptr;
    if (!name) return;
    size_t n = std::strlen(name);
    name_ = new char[n + 1];
    std::memcpy(name_, name, n + 1);
}

void* CqHierarchy::CreateData(int32_t size) {
    ReleaseData();
    data_ = MemAlloc(size, "CqHierarchy::CreateData");
    if (data_) std::memset(data_, 0, static_cast<size_t>(size));
    return data_;
}

void CqHierarchy::ReleaseData() { MemFree(&data_); }

// Pre-order walk over this node, its subtree and its later siblings with theirs, by links
// alone, so neither depth nor sibling count uses the call stack.
template <class Match>
CqHierarchy* CqHierarchy::Search(Match match) {
    // Climbing stops at the starting node's level, so the walk takes in later siblings but not the
    // parent or the siblings before the start.
    const CqHierarchy* top = parent_;
    CqHierarchy* n = this;
    for (;;) {
        if (match(n)) return n;
        if (n->child_) {
            n = n->child_;
            continue;
        }
        while (!n->next_) {
            if (n->parent_ == top) return nullptr;
            n = n->parent_;
        }
        n = n->next_;
    }
}

CqHierarchy* CqHierarchy::FindById(int32_t id) {
    return Search([id](const CqHierarchy* n) { return n->id_ == id; });
}

CqHierarchy* CqHierarchy::FindByName(const char* name) {
    if (!name) return nullptr;
    return Search([name](const CqHierarchy* n) { return n->name_ && std::strcmp(n->name_, name) == 0; });
}

bool CqHierarchy::IsAtOrAbove(const CqHierarchy* node) const {
    for (const CqHierarchy* n = node; n; n = n->parent_)
        if (n == this) return true;
    return false;
}

void CqHierarchy::Unlink(CqHierarchy* node) {
    CqHierarchy* before = node->previous_;
    // A previous node whose child link names this node is its parent, otherwise the sibling
    // before; that decides which link closes the gap.
    if (before->child_ == node)
        before->child_ = node->next_;
    else
        before->next_ = node->next_;
    if (node->next_) node->next_->previous_ = before;
    node->next_ = nullptr;
    node->previous_ = nullptr;
    node->parent_ = nullptr;
}

void CqHierarchy::LinkUnder(CqHierarchy* parent, CqHierarchy* node) {
    node->parent_ = parent;
    CqHierarchy* first = parent->child_;
    if (!first) {
        parent->child_ = node;
        node->previous_ = parent;
        node->next_ = nullptr;
        return;
    }
    // The first child keeps its place and the newcomer goes second: adding A, B and C in turn
    // gives A, C, B.
    node->next_ = first->next_;
    if (first->next_) first->next_->previous_ = node;
    first->next_ = node;
    node->previous_ = first;
}

bool CqHierarchy::DeleteNode(CqHierarchy* node) {
    if (!node || !node->previous_ || node->IsAtOrAbove(this)) return false;
    node->DeleteChildren();
    Unlink(node);
    delete node;
    return true;
}

CqHierarchy* CqHierarchy::AddChild() {
    CqHierarchy* node = new CqHierarchy;
    LinkUnder(this, node);
    return node;
}

bool CqHierarchy::DeleteChildren() {
    if (!child_) return false;
    // Always delete a first child without children of its own, walking down and back up by
    // the parent links.
    CqHierarchy* n = child_;
    while (n) {
        if (n->child_) {
            n = n->child_;
            continue;
        }
        CqHierarchy* parent = n->parent_;
        parent->child_ = n->next_;
        if (n->next_) n->next_->previous_ = parent;
        // With its links cleared the node's destructor skips Unlink, and having no children it
        // goes no deeper.
        n->next_ = n->previous_ = n->parent_ = nullptr;
        delete n;
        if (parent == this)
            n = child_;
        else
            n = parent->child_ ? parent->child_ : parent;
    }
    return true;
}

bool CqHierarchy::MoveUnder(CqHierarchy* parent, CqHierarchy* node) {
    // Linking a node under itself or its own descendant would cut the branch off in a ring.
    if (!parent || !node || !node->previous_ || node->IsAtOrAbove(parent)) return false;
    Unlink(node);
    LinkUnder(parent, node);
    return true;
}
