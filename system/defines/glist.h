// Intrusive reference-counted lists. An element class derives from GNode of itself, lives in a
// block of its own (AMem::New) and carries its links; both links are counted handles, so a linked
// node stays alive while it is in a list and a node that a caller holds stays alive after it was
// unlinked. The list is a ring through a bare head node.
//
// A list has no lock: its owner serialises every operation on it.
#pragma once

#include <cstdint>
#include <utility>

#include "system/defines/amem.h"

template <class T>
class GList;

// The links of a list element. GNode must be the first base of T (the node and the element begin
// at the same byte, which the handle conversions check).
template <class T>
class GNode {
 public:
  using Link = AMem<GNode<T>>;

  GNode() noexcept = default;
  // Releases prev, then next. A node in a list is kept alive by its neighbours, so a destroyed node
  // is normally unlinked already.
  virtual ~GNode() {
    prev_.Reset();
    next_.Reset();
  }
  GNode(const GNode &) = delete;
  GNode &operator=(const GNode &) = delete;

  // A bare node (no element data) in a block of its own; null when memory runs out.
  static Link New() noexcept {
    Link node;
    (void)node.New();
    return node;
  }

  const Link &Next() const noexcept { return next_; }
  const Link &Prev() const noexcept { return prev_; }
  bool IsHead() const noexcept { return head_ != 0; }
  bool IsLinked() const noexcept { return next_ || prev_; }

 private:
  friend class GList<T>;

  Link next_;
  Link prev_;
  int16_t head_ = 0;
};

template <class T>
class GList {
 public:
  using Node = GNode<T>;
  using Link = typename Node::Link;

  GList() noexcept { (void)Init(); }
  ~GList() { RemoveAll(); }
  GList(const GList &) = delete;
  GList &operator=(const GList &) = delete;

  // Empties the list and makes sure it has a head; false when memory runs out.
  [[nodiscard]] bool Init() noexcept {
    RemoveAll();
    return Head() != nullptr;
  }

  // The head node, created on first use: its links point to itself while the list is empty.
  Node *Head() noexcept {
    if (!head_) {
      Link head = Node::New();
      if (!head) return nullptr;
      head->head_ = 1;
      head->next_ = head;
      head->prev_ = head;
      head_.MoveAssign(head);
    }
    return head_.Get();
  }

  int32_t Count() const noexcept { return count_; }

  // Links the node at the front (AddHead) or the end (AddTail). False for a null node, for a node
  // that is linked already (into this list or another), or when the head cannot be had.
  [[nodiscard]] bool AddHead(const AMem<T> &node) noexcept {
    if (!Head()) return false;
    Link after = head_;
    return LinkBetween(node, after, Link(head_->next_));
  }
  [[nodiscard]] bool AddTail(const AMem<T> &node) noexcept {
    if (!Head()) return false;
    Link before = head_;
    return LinkBetween(node, Link(head_->prev_), before);
  }

  // Unlinks the node and counts it out. False when the list is empty, the handle is null or the
  // node is not linked. The node must belong to this list.
  [[nodiscard]] bool Remove(const AMem<T> &node) noexcept {
    if (count_ <= 0 || !node) return false;
    return Unlink(static_cast<Node *>(node.Get()));
  }
  // Unlinks and returns the first or last element; null when the list is empty.
  AMem<T> RemoveFirst() noexcept { return RemoveEnd(true); }
  AMem<T> RemoveLast() noexcept { return RemoveEnd(false); }

  // The first or last element; null when the list is empty or has no head.
  AMem<T> First() const noexcept { return ElementOf(head_ ? head_->next_ : Link()); }
  AMem<T> Last() const noexcept { return ElementOf(head_ ? head_->prev_ : Link()); }
  // Moves the handle to the next or previous element; it becomes null at the head.
  void Next(AMem<T> &handle) const noexcept {
    if (handle) handle = ElementOf(static_cast<Node *>(handle.Get())->next_);
  }
  void Prev(AMem<T> &handle) const noexcept {
    if (handle) handle = ElementOf(static_cast<Node *>(handle.Get())->prev_);
  }

  // Unlinks every node and drops the head. The ring is broken as it is walked, so no node is kept
  // alive by its own links; nodes that callers still hold survive, unlinked.
  void RemoveAll() noexcept {
    if (head_) {
      Link walk = head_;
      while (walk) {
        walk->prev_.Reset();
        Link next;
        next.MoveAssign(walk->next_);
        walk.MoveAssign(next);
      }
      head_.Reset();
    }
    count_ = 0;
  }
  void Clear() noexcept { RemoveAll(); }

 private:
  // The element of a link, or null for a missing link and for the head.
  static AMem<T> ElementOf(const Link &link) noexcept {
    if (!link || link->IsHead()) return AMem<T>();
    return AMemStaticCast<T>(link);
  }

  [[nodiscard]] bool LinkBetween(const AMem<T> &element, const Link &prev,
                                 const Link &next) noexcept {
    if (!element || !prev || !next) return false;
    Link node(element);
    if (node->IsLinked()) return false;
    prev->next_ = node;
    next->prev_ = node;
    node->next_ = next;
    node->prev_ = prev;
    ++count_;
    return true;
  }

  [[nodiscard]] bool Unlink(Node *node) noexcept {
    if (!node->next_ || !node->prev_) return false;
    Link next = node->next_;
    Link prev = node->prev_;
    next->prev_ = prev;
    prev->next_ = next;
    node->next_.Reset();
    node->prev_.Reset();
    --count_;
    return true;
  }

  AMem<T> RemoveEnd(bool first) noexcept {
    if (!head_ || count_ <= 0) return AMem<T>();
    AMem<T> element = ElementOf(first ? head_->next_ : head_->prev_);
    if (!element || !Unlink(static_cast<Node *>(element.Get()))) return AMem<T>();
    return element;
  }

  Link head_;
  int32_t count_ = 0;
};
