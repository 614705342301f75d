/*
 * Checks a tree whose nodes are linked to parent, first child, next and previous sibling. The
 * tests build small trees through one helper, change them by deleting or moving nodes, and then
 * compare child order and walk the links to see that they still agree. A fixture supplies a tree
 * with a duplicate id, which makes the search order visible. The last test uses very long and very
 * deep trees, where recursion in the tree code would run out of stack.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/CqHierarchy.h"

namespace {

// Returns the new child, not the parent, so that calls can be nested downward to build deeper
// levels.
CqHierarchy* Add(CqHierarchy* parent, int32_t id, const char* name = nullptr) {
    CqHierarchy* n = parent->AddChild();
    n->SetId(id);
    n->SetName(name);
    return n;
}

std::vector<int32_t> ChildIds(const CqHierarchy* n) {
    std::vector<int32_t> ids;
    // Follows the sibling links from the first child, so the ids come out in list order, which
    // differs from the order of creation.
    for (const CqHierarchy* c = n->Child(); c; c = c->Next()) ids.push_back(c->GetId());
    return ids;
}

// Every link agrees with its neighbours.
void ExpectConsistent(const CqHierarchy* n) {
    // The first child has its parent as its previous link, not null, so the walk starts with n
    // itself as the expected predecessor.
    const CqHierarchy* before = n;
    for (const CqHierarchy* c = n->Child(); c; c = c->Next()) {
        EXPECT_EQ(c->Parent(), n);
        EXPECT_EQ(c->Previous(), before);
        ExpectConsistent(c);
        before = c;
    }
}

TEST(Hierarchy, AddChildOrderAndNewNodes) {
    CqHierarchy root;
    CqHierarchy* a = Add(&root, 1);
    Add(&root, 2);
    Add(&root, 3);
    // A new child goes directly behind the first one: 1, then 1,2, then 1,3,2. The first child
    // keeps its place.
    EXPECT_EQ(ChildIds(&root), (std::vector<int32_t>{1, 3, 2}));  // A, C, B
    ExpectConsistent(&root);
    EXPECT_EQ(a->Previous(), &root);
    CqHierarchy* fresh = root.AddChild();
    EXPECT_EQ(fresh->GetId(), 0);
    EXPECT_EQ(fresh->GetUser(), nullptr);
    EXPECT_EQ(fresh->GetName(nullptr, 0), nullptr);
    EXPECT_EQ(fresh->GetData(), nullptr);
}

// Root with ids 1-5 below it and a sibling that also holds id 4.
struct SearchTree : ::testing::Test {
    // A node above root is needed so that root has a previous link and a later sibling. The top
    // node itself has neither, which the refusal tests use.
    CqHierarchy top;
    CqHierarchy* root;
    CqHierarchy* sibling;
    void SetUp() override {
        root = Add(&top, -1, "_root");
        sibling = Add(&top, 4, "other");
        CqHierarchy* n1 = Add(root, 1, "hip");
        Add(n1, 2, "leg");
        CqHierarchy* n3 = Add(n1, 3, "arm");
        Add(n3, 4, "hand");
        Add(root, 5, "head");
    }
};

TEST_F(SearchTree, FindsWithinSubtreeBeforeSiblings) {
    CqHierarchy* four = root->FindById(4);
    ASSERT_NE(four, nullptr);
    EXPECT_NE(four, sibling);
    EXPECT_STREQ(four->GetName(nullptr, 0), "hand");
    EXPECT_EQ(root->FindById(-1), root);
    EXPECT_EQ(root->FindById(9), nullptr);
    EXPECT_EQ(top.FindById(4), four);
    EXPECT_EQ(sibling->FindById(5), nullptr);  // earlier siblings are not searched
    EXPECT_EQ(root->FindByName("head")->GetId(), 5);
    // A search covers the node's own subtree first and then its later siblings, so "other" is
    // reachable from root. The comparison is case-sensitive, as "Head" shows.
    EXPECT_EQ(root->FindByName("other"), sibling);
    EXPECT_EQ(root->FindByName("Head"), nullptr);
    EXPECT_EQ(root->FindByName(nullptr), nullptr);
    // Searches below a node stay below it.
    EXPECT_EQ(root->FindById(1)->Child()->FindById(5), nullptr);
    // The return value is the full stored name, while the buffer gets only what fits: with 4
    // bytes, "_root" is cut to "_ro" plus the terminator.
    char out[4];
    EXPECT_STREQ(root->FindById(3)->GetName(out, sizeof out), "arm");
    EXPECT_STREQ(root->GetName(out, sizeof out), "_root");
    EXPECT_STREQ(out, "_ro");
}

TEST_F(SearchTree, DeleteNodeKeepsLaterSiblings) {
    // Children of 1 are 2 then 3; deleting the first child leaves 3 as first child.
    CqHierarchy* n1 = root->FindById(1);
    ASSERT_EQ(ChildIds(n1), (std::vector<int32_t>{2, 3}));
    EXPECT_TRUE(root->DeleteNode(root->FindById(2)));
    EXPECT_EQ(ChildIds(n1), (std::vector<int32_t>{3}));
    // The successor of a deleted first child must also take over the previous link to the parent.
    EXPECT_EQ(n1->Child()->Previous(), n1);
    // A middle or last sibling: the chain closes over it.
    Add(root, 6);  // root: 1, 6, 5
    EXPECT_TRUE(root->DeleteNode(root->FindById(6)));
    EXPECT_EQ(ChildIds(root), (std::vector<int32_t>{1, 5}));
    EXPECT_TRUE(root->DeleteNode(root->FindById(1)));  // with its subtree 3, 4
    EXPECT_EQ(ChildIds(root), (std::vector<int32_t>{5}));
    // Id 4 below node 1 went away with its subtree, so the same search now runs on to the sibling
    // with that id.
    EXPECT_EQ(root->FindById(4), sibling);  // the root's later sibling
    EXPECT_EQ(root->FindById(3), nullptr);
    ExpectConsistent(&top);

    EXPECT_FALSE(root->DeleteNode(nullptr));
    EXPECT_FALSE(root->DeleteNode(root));
    EXPECT_FALSE(root->DeleteNode(&top));  // no previous link
    EXPECT_FALSE(root->FindById(5)->DeleteNode(root));  // above the node asked
    // The result tells whether there was anything to delete, so the second call, on a node without
    // children, answers false.
    EXPECT_TRUE(root->DeleteChildren());
    EXPECT_FALSE(root->DeleteChildren());
    EXPECT_EQ(root->Child(), nullptr);
}

TEST_F(SearchTree, DeletingANodeDirectlyUnlinksIt) {
    // The destructor itself takes the node out of its parent's list; otherwise root would still
    // point at freed memory.
    delete root->FindById(1);
    EXPECT_EQ(ChildIds(root), (std::vector<int32_t>{5}));
    EXPECT_EQ(root->FindById(2), nullptr);
    ExpectConsistent(&top);
}

TEST_F(SearchTree, MoveUnderRelinksAndRefusesCycles) {
    CqHierarchy* n3 = root->FindById(3);
    CqHierarchy* n5 = root->FindById(5);
    // The new parent comes first, then the node to move. Node 3 goes from 1 to 5 and takes its
    // child 4 along.
    EXPECT_TRUE(root->MoveUnder(n5, n3));
    EXPECT_EQ(ChildIds(root->FindById(1)), (std::vector<int32_t>{2}));
    EXPECT_EQ(ChildIds(n5), (std::vector<int32_t>{3}));
    EXPECT_EQ(n5->FindById(4)->Parent(), n3);
    ExpectConsistent(&top);

    EXPECT_FALSE(root->MoveUnder(n3->Child(), n3));  // under its own child
    EXPECT_FALSE(root->MoveUnder(n3, n3));
    // Node 4 now lies below 3, 5 and root, so putting root under it would close a loop.
    EXPECT_FALSE(root->MoveUnder(n5->FindById(4), root));
    EXPECT_FALSE(root->MoveUnder(nullptr, n3));
    EXPECT_FALSE(root->MoveUnder(n3, nullptr));
    EXPECT_FALSE(root->MoveUnder(n3, &top));  // no previous link
    ExpectConsistent(&top);
    EXPECT_EQ(top.FindById(4)->Parent(), n3);
}

TEST(Hierarchy, NameAndData) {
    CqHierarchy n;
    n.SetName("bone");
    n.SetName("bone2");
    EXPECT_STREQ(n.GetName(nullptr, 0), "bone2");
    n.SetName(nullptr);
    char out[8] = "xx";
    // Without a name the result is null, yet the buffer is still set to an empty string, so the
    // old "xx" does not remain.
    EXPECT_EQ(n.GetName(out, sizeof out), nullptr);
    EXPECT_STREQ(out, "");
    auto* d = static_cast<uint8_t*>(n.CreateData(64));
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(d[i], 0);
    EXPECT_EQ(n.GetData(), d);
    EXPECT_NE(n.CreateData(16), nullptr);
    n.ReleaseData();
    EXPECT_EQ(n.GetData(), nullptr);
}

// Long sibling chains and deep trees are walked and freed without recursion.
TEST(Hierarchy, LongChainsAndDeepTrees) {
    // With 200000 nodes in a row, one stack frame for each node would exhaust a stack of usual
    // size.
    constexpr int N = 200000;
    CqHierarchy wide;
    for (int i = 0; i < N; ++i) Add(&wide, i + 1);
    EXPECT_NE(wide.FindById(1), nullptr);
    EXPECT_EQ(wide.FindById(-5), nullptr);
    EXPECT_TRUE(wide.DeleteChildren());

    // Each level gets two children: the positive id carries the chain down and the negative one
    // stays a leaf. Ids 1 and -1 sit below the top, 2 and -2 below 1, and so on.
    auto deep = std::make_unique<CqHierarchy>();
    CqHierarchy* n = deep.get();
    for (int i = 0; i < N; ++i) {
        n = Add(n, i + 1);
        Add(n->Parent(), -(i + 1));  // a sibling at every level
    }
    EXPECT_EQ(deep->FindById(N), n);
    EXPECT_EQ(deep->FindById(-N)->Parent(), n->Parent());
    deep.reset();
}

}  // namespace
