// Intrusive doubly linked lists without ownership. A node is embedded in (or is the base of) the
// record it links; the list head holds two sentinels, so nodes at the ends link to the sentinels
// and a node can be unlinked without knowing its list. The lists do no locking and own nothing:
// the caller holds whatever lock guards the list.
#pragma once

class LNode {
 public:
  LNode() noexcept = default;
  // A copy of a record is in no list: copying never copies links, assigning keeps the target's.
  LNode(const LNode &) noexcept {}
  LNode &operator=(const LNode &) noexcept { return *this; }

  // Links the neighbours to each other; the node keeps its stale links. The node must be linked.
  void Unlink() noexcept;
  void UnlinkIfLinked() noexcept {
    if (next) Unlink();
  }
  // Unlinks when linked and clears both links.
  void Remove() noexcept;
  // Puts `node` directly after this one.
  void InsertAfter(LNode *node) noexcept;
  // Puts this node directly before `node`.
  void InsertBefore(LNode *node) noexcept;
  void MoveBefore(LNode *node) noexcept {
    UnlinkIfLinked();
    InsertBefore(node);
  }

  // Both null when the node is in no list. At the ends of a list they point to its sentinels.
  LNode *next = nullptr;
  LNode *prev = nullptr;
};

// The head of a list. Its sentinels live inside it, so a list head must not move while it has
// nodes (it is neither copied nor moved).
//   walk: for (LNode *n = list.First(); n; n = list.After(n)) ...
class LNodeList {
 public:
  LNodeList() noexcept { Init(); }
  LNodeList(const LNodeList &) = delete;
  LNodeList &operator=(const LNodeList &) = delete;

  // Empty head. Nodes still linked keep pointing at the sentinels: Init is for fresh or emptied
  // lists.
  void Init() noexcept;
  void AddTail(LNode *node) noexcept { node->InsertBefore(&tail_); }
  // Unlinks the node when linked, then appends it.
  void MoveToTail(LNode *node) noexcept {
    node->UnlinkIfLinked();
    AddTail(node);
  }
  // The first node, unlinked (its links kept), or null when the list is empty.
  LNode *RemoveHead() noexcept;
  // Clears the links of every node; the head is left as it was (for a list being discarded).
  void DetachAll() noexcept;

  bool IsEmpty() const noexcept { return head_.next->next == nullptr; }
  // The first and last real nodes, or null when the list is empty.
  LNode *First() const noexcept { return IsEmpty() ? nullptr : head_.next; }
  LNode *Last() const noexcept { return IsEmpty() ? nullptr : tail_.prev; }
  // The real node after or before `node`, or null at the end.
  LNode *After(const LNode *node) const noexcept {
    return node->next && node->next->next ? node->next : nullptr;
  }
  LNode *Before(const LNode *node) const noexcept {
    return node->prev && node->prev->prev ? node->prev : nullptr;
  }
  // The sentinels, for callers that insert in order: a node goes before the first node that
  // sorts after it, or before End().
  LNode *Begin() noexcept { return head_.next; }
  LNode *End() noexcept { return &tail_; }

 private:
  LNode head_;  // next: first node (or the tail sentinel); prev: always null
  LNode tail_;  // next: always null; prev: last node (or the head sentinel)
};
