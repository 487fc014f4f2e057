// The name registry: a tree of nodes, one per segment of a dotted name, compared without regard to
// case. The value Converter.clip.xmin lives at the node xmin below clip below Converter below the
// root.
//
// A node relays every message a source delivers to it on to the receivers attached to it (the
// value handler registered there, the references bound there), and, asked by a handler that is
// taking part in a grouped change, makes every node above the handler join the modification
// scope's notifications, so that a receiver at an inner node hears once per group that something
// below it changed.
//
// Nodes are made on demand when a path is first used and disappear by themselves when nothing uses
// them any more: a node lives in a block of its own (AMem) and keeps a counted handle to itself
// while it has a child, a source or a receiver; FindOrCreate hands the caller a further handle.
// A child keeps its parent alive, never the reverse. Only the root is permanent.
//
// Path rules: the node a path-taking operation is called on must match the path's first segment
// (the root, whose name is empty, takes full paths and skips one leading '.'); one '.' after a
// matched segment is skipped, so "a.b." reaches the node b, and "a..b" names the segment ".b".
#pragma once

#include <cstdint>

#include "system/defines/amem.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"
#include "values/core/lmsg.h"
#include "values/core/lvaluemsg.h"

class LValueModifyScopeState;

class LMsgRegistryNode : public LMsgReceiverMS,
                         public LMsgDistributor,
                         public LRegisterValueDependantsMsgDecoder {
 public:
  // The root: empty name, no block of its own. Other nodes are made by FindOrCreate.
  LMsgRegistryNode() noexcept = default;
  // A node named by the first n characters of the text (for FindOrCreate).
  LMsgRegistryNode(const char *name, int n) noexcept;
  // Leaves the parent (which may then disappear), lets the children go, detaches every receiver
  // and leaves every source.
  ~LMsgRegistryNode() override;

  // Relay: a register-dependants message is decoded here; every other message goes to this node's
  // receivers, with this node as sender. Always true.
  bool Receive(LMsg &m) override;
  [[nodiscard]] bool OnAttached(LMsgSourceInterface *s) override;
  void OnDetached(LMsgSourceInterface *s) override;
  [[nodiscard]] bool AttachReceiver(LMsgReceiverInterface *r, int32_t priority) override;
  bool DetachReceiver(LMsgReceiverInterface *r) override;
  // RegisterDependantsUp with the message's scope and level 0.
  void OnRegisterDependants(LRegisterValueDependantsMsg &m) override;

  // True for the root; else whether the path begins with this node's name (case-insensitive) and
  // ends there or goes on with '.'. False for a null path.
  bool MatchesSegment(const char *path) const noexcept;
  // The node of the path below this one, made on the way as needed. On success the out handle
  // holds a counted handle to it (empty for the root), which keeps it alive until released; on
  // failure (first segment not this node's, out of memory) null and the out handle unchanged.
  LMsgRegistryNode *FindOrCreate(const char *path, AMem<LMsgRegistryNode> &handle);
  // The node of the path attaches the receiver with the priority.
  [[nodiscard]] bool AttachReceiverAtPath(LMsgReceiverInterface *r, const char *path,
                                          int32_t priority);
  // The node of the path becomes a receiver of the source (priority 0).
  [[nodiscard]] bool AttachNodeToSource(LMsgSourceInterface *source, const char *path);
  // At the node of the path: the node attaches the receiver with the priority, then the source
  // attaches the node; when the second step fails the first is undone. How a handler registers
  // and how a two-way reference connects.
  [[nodiscard]] bool AttachHandlerAt(LMsgSourceInterface *source, LMsgReceiverInterface *r,
                                     const char *path, int32_t priority);

  // Level >= 0 (the node of the changed value itself): this node does not join; level < 0: it asks
  // the scope to add it to the pending notifications. The walk goes on to the parent at level - 1
  // and ends at the first node the scope refuses (no scope open, or the node joined already, and
  // so did its ancestors), so each ancestor joins once per scope.
  void RegisterDependantsUp(LValueModifyScopeState *s, int32_t level);

  [[nodiscard]] bool AddChild(LMsgRegistryNode *child);
  bool RemoveChild(LMsgRegistryNode *child);
  // Holds the node's own handle while it has a child, a source or a receiver, and drops it
  // otherwise; dropping the last handle destroys the node at once, so nothing may touch the node
  // after this call unless the caller holds a handle.
  void UpdateKeepAlive();

  const XAString &Name() const noexcept { return name_; }
  LMsgRegistryNode *Parent() const noexcept { return parent_; }
  int32_t ChildCount() const noexcept { return children_.Count(); }
  LMsgRegistryNode *ChildAt(int32_t i) const noexcept { return children_[i]; }

 private:
  // A counted handle to this node for the time of an operation that may drop its last other
  // handle (empty for the root, which never goes).
  AMem<LMsgRegistryNode> HoldSelf() noexcept;

  XAString name_;
  LMsgRegistryNode *parent_ = nullptr;
  // This node lives in a block of its own (every node but the root).
  bool inBlock_ = false;
  AMem<LMsgRegistryNode> keepAlive_;
  HArray<LMsgRegistryNode *> children_;
};

// The root, built in static storage on the first call and never destroyed, so it exists before
// any static initialiser registers a value and after every static destructor has run.
LMsgRegistryNode *GetRegistryRoot() noexcept;
