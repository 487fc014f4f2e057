/*
 * Links nodes into a list between two sentinels, so inserting and unlinking need no empty-list
 * case.
 */
#include "system/lnode.h"

void LNode::Unlink() noexcept {
  next->prev = prev;
  prev->next = next;
}

void LNode::Remove() noexcept {
  if (!next) return;
  Unlink();
  next = nullptr;
  prev = nullptr;
}

void LNode::InsertAfter(LNode *node) noexcept {
  node->next = next;
  node->prev = this;
  next->prev = node;
  next = node;
}

// Here this object is the one inserted, ahead of node; InsertAfter inserts its argument.
void LNode::InsertBefore(LNode *node) noexcept {
  next = node;
  prev = node->prev;
  node->prev->next = this;
  node->prev = this;
}

void LNodeList::Init() noexcept {
  head_.next = &tail_;
  head_.prev = nullptr;
  tail_.next = nullptr;
  tail_.prev = &head_;
}

LNode *LNodeList::RemoveHead() noexcept {
  LNode *first = head_.next;
  if (!first->next) return nullptr;
  // The returned node keeps its old next and prev.
  first->Unlink();
  return first;
}

// Leaves the sentinels untouched, so Init must run before the list is reused.
void LNodeList::DetachAll() noexcept {
  LNode *node = head_.next;
  while (node && node->next) {
    LNode *following = node->next;
    node->next = nullptr;
    node->prev = nullptr;
    node = following;
  }
}
