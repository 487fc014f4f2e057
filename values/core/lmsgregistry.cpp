#include "values/core/lmsgregistry.h"

#include <new>
#include <typeinfo>

#include "system/textutil.h"
#include "values/core/lvaluemodifyscope.h"

LMsgRegistryNode::LMsgRegistryNode(const char *name, int n) noexcept
    : name_(name, n), inBlock_(true) {}

LMsgRegistryNode::~LMsgRegistryNode() {
  // The parent may lose its last reason to live here and go too, toward the root.
  if (LMsgRegistryNode *parent = parent_) {
    parent_ = nullptr;
    parent->RemoveChild(this);
  }
  for (int32_t i = children_.Count(); i-- > 0;) {
    LMsgRegistryNode *child = children_[i];
    (void)children_.RemoveAt(children_.ItorAt(i), 1);
    child->parent_ = nullptr;
  }
  children_.Clear();
  keepAlive_.Release();
  // The distributor part then tells every receiver OnDetached, and the receiver part asks every
  // source to let it go.
}

AMem<LMsgRegistryNode> LMsgRegistryNode::HoldSelf() noexcept {
  return inBlock_ ? AMem<LMsgRegistryNode>::Share(this) : AMem<LMsgRegistryNode>();
}

// ---- Relay and attachment -----------------------------------------------------------------------
// Each operation that can change what the node has holds the node for its own duration: a
// receiver may detach itself (or a source drop the node) in the middle of it, and the node must
// not disappear before the operation is done with it. It goes when the hold is released, after
// the result is computed.

bool LMsgRegistryNode::Receive(LMsg &m) {
  AMem<LMsgRegistryNode> hold = HoldSelf();
  if (typeid(m) == typeid(LRegisterValueDependantsMsg)) {
    LRegisterValueDependantsMsgDecoder::Decode(m);
  } else {
    LMsgDistributor::Send(m);
  }
  return true;
}

bool LMsgRegistryNode::OnAttached(LMsgSourceInterface *s) {
  AMem<LMsgRegistryNode> hold = HoldSelf();
  bool result = LMsgReceiverMS::OnAttached(s);
  UpdateKeepAlive();
  return result;
}

void LMsgRegistryNode::OnDetached(LMsgSourceInterface *s) {
  AMem<LMsgRegistryNode> hold = HoldSelf();
  LMsgReceiverMS::OnDetached(s);
  UpdateKeepAlive();
}

bool LMsgRegistryNode::AttachReceiver(LMsgReceiverInterface *r, int32_t priority) {
  AMem<LMsgRegistryNode> hold = HoldSelf();
  bool result = LMsgDistributor::AttachReceiver(r, priority);
  UpdateKeepAlive();
  return result;
}

bool LMsgRegistryNode::DetachReceiver(LMsgReceiverInterface *r) {
  AMem<LMsgRegistryNode> hold = HoldSelf();
  bool result = LMsgDistributor::DetachReceiver(r);
  UpdateKeepAlive();
  return result;
}

void LMsgRegistryNode::UpdateKeepAlive() {
  if (!inBlock_) return;
  if (children_.Count() > 0 || SourceCount() > 0 || ReceiverCount() > 0) {
    if (!keepAlive_) keepAlive_ = AMem<LMsgRegistryNode>::Share(this);
  } else if (keepAlive_) {
    keepAlive_.Release();  // may destroy this node
  }
}

// ---- Paths --------------------------------------------------------------------------------------

bool LMsgRegistryNode::MatchesSegment(const char *path) const noexcept {
  if (name_.IsEmpty()) return true;
  if (!path) return false;
  const unsigned char *a = reinterpret_cast<const unsigned char *>(name_.Text());
  const unsigned char *b = reinterpret_cast<const unsigned char *>(path);
  for (; *a; ++a, ++b) {
    if (!*b || UpperCaseTable[*a] != UpperCaseTable[*b]) return false;
  }
  return *b == 0 || *b == '.';
}

LMsgRegistryNode *LMsgRegistryNode::FindOrCreate(const char *path, AMem<LMsgRegistryNode> &handle) {
  if (!MatchesSegment(path)) return nullptr;
  if (path) {
    path += name_.Length();
    if (*path == '.') ++path;
  }
  if (!path || !*path) {
    handle = HoldSelf();
    return this;
  }
  // Names differ among the children, so at most one matches; when its walk fails (out of memory),
  // so does this one, rather than making a second child of the same name.
  for (int32_t i = children_.Count(); i-- > 0;) {
    LMsgRegistryNode *child = children_[i];
    if (child->MatchesSegment(path)) return child->FindOrCreate(path, handle);
  }
  // The next segment: its first character whatever it is, then up to the next '.'.
  int n = 1;
  while (path[n] && path[n] != '.') ++n;
  AMem<LMsgRegistryNode> fresh;
  LMsgRegistryNode *node = fresh.New(path, n);
  if (!node) return nullptr;
  if (node->name_.Length() != n || !AddChild(node)) return nullptr;  // fresh destroys the node
  // The new node lives on through the caller's handle or its own children; fresh goes after.
  return node->FindOrCreate(path, handle);
}

bool LMsgRegistryNode::AttachReceiverAtPath(LMsgReceiverInterface *r, const char *path,
                                            int32_t priority) {
  AMem<LMsgRegistryNode> handle;
  LMsgRegistryNode *node = FindOrCreate(path, handle);
  return node && node->AttachReceiver(r, priority);
}

bool LMsgRegistryNode::AttachNodeToSource(LMsgSourceInterface *source, const char *path) {
  if (!source) return false;
  AMem<LMsgRegistryNode> handle;
  LMsgRegistryNode *node = FindOrCreate(path, handle);
  return node && source->AttachReceiver(node, 0);
}

bool LMsgRegistryNode::AttachHandlerAt(LMsgSourceInterface *source, LMsgReceiverInterface *r,
                                       const char *path, int32_t priority) {
  if (!source) return false;
  AMem<LMsgRegistryNode> handle;
  LMsgRegistryNode *node = FindOrCreate(path, handle);
  if (!node || !node->AttachReceiver(r, priority)) return false;
  if (source->AttachReceiver(node, 0)) return true;
  node->DetachReceiver(r);
  return false;
}

// ---- Dependants ---------------------------------------------------------------------------------

void LMsgRegistryNode::OnRegisterDependants(LRegisterValueDependantsMsg &m) {
  RegisterDependantsUp(m.scopeState, 0);
}

void LMsgRegistryNode::RegisterDependantsUp(LValueModifyScopeState *s, int32_t level) {
  // Joining keeps each node alive (the scope's list becomes one of its sources), so walking up
  // through the parents is safe.
  for (LMsgRegistryNode *node = this; node; node = node->parent_, --level) {
    if (level < 0 && !(s && s->AddPendingNotify(node))) return;
  }
}

// ---- Children -----------------------------------------------------------------------------------

bool LMsgRegistryNode::AddChild(LMsgRegistryNode *child) {
  for (int32_t i = children_.Count(); i-- > 0;) {
    if (children_[i] == child) {
      child->parent_ = this;
      return true;
    }
  }
  child->parent_ = this;
  if (!children_.Add(child)) {
    child->parent_ = nullptr;
    return false;
  }
  UpdateKeepAlive();
  return true;
}

bool LMsgRegistryNode::RemoveChild(LMsgRegistryNode *child) {
  for (int32_t i = children_.Count(); i-- > 0;) {
    if (children_[i] != child) continue;
    (void)children_.RemoveAt(children_.ItorAt(i), 1);
    UpdateKeepAlive();  // may destroy this node
    return true;
  }
  return false;
}

// ---- Root ---------------------------------------------------------------------------------------

LMsgRegistryNode *GetRegistryRoot() noexcept {
  // Built in place on first use and never destroyed: handlers registered by static initialisers
  // of any translation unit find it, and their static destructors still find it at exit.
  alignas(LMsgRegistryNode) static unsigned char storage[sizeof(LMsgRegistryNode)];
  static LMsgRegistryNode *const root = ::new (static_cast<void *>(storage)) LMsgRegistryNode();
  return root;
}
