#include "system/lhufftable.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kInvalidTable[] = "Invalid Huffman table!";

// The smallest w >= 1 with value < 2^w.
int32_t BitLength(uint32_t value) {
  int32_t w = 1;
  while (w < 32 && (value >> w) != 0) ++w;
  return w;
}

// A growable stack of plain records that never throws.
template <class T>
class PlainStack {
 public:
  [[nodiscard]] bool Push(const T &value) {
    if (count_ == capacity_) {
      const int64_t grown = std::max<int64_t>(64, int64_t{capacity_} * 2);
      const int64_t bytes = grown * static_cast<int64_t>(sizeof(T));
      if (bytes > INT32_MAX) return false;
      AMem<T> fresh;
      T *p = fresh.AllocPlain(static_cast<int32_t>(bytes));
      if (!p) return false;
      if (count_ > 0) std::memcpy(p, items_.Get(), sizeof(T) * static_cast<size_t>(count_));
      items_ = std::move(fresh);
      capacity_ = static_cast<int32_t>(grown);
    }
    items_[count_++] = value;
    return true;
  }
  T Pop() { return items_[--count_]; }
  bool IsEmpty() const { return count_ == 0; }

 private:
  AMem<T> items_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

}  // namespace

// ---- LHuffFrequencyTable ------------------------------------------------------------------------

bool LHuffFrequencyTable::Init(int32_t first, int32_t last) {
  Reset();
  const int64_t range = int64_t{last} - first + 1;
  if (range <= 0 || range > INT32_MAX) return false;
  int32_t *counts = counts_.AllocArray(static_cast<int32_t>(range));
  if (!counts) return false;
  ZeroFillElements(counts, static_cast<int32_t>(range));
  first_ = first;
  last_ = last;
  range_ = static_cast<int32_t>(range);
  return true;
}

bool LHuffFrequencyTable::Add(int32_t symbol, int32_t n) {
  if (n <= 0) return true;
  if (range_ <= 0 || symbol < first_ || symbol > last_) return false;
  int32_t &count = counts_[int64_t{symbol} - first_];
  if (count == 0) ++used_;
  // Counts stop at the largest value rather than wrap.
  count = static_cast<int32_t>(std::min<int64_t>(int64_t{count} + n, INT32_MAX));
  total_ = static_cast<int32_t>(std::min<int64_t>(int64_t{total_} + n, INT32_MAX));
  return true;
}

int32_t LHuffFrequencyTable::GetCount(int32_t symbol) const noexcept {
  if (range_ <= 0 || symbol < first_ || symbol > last_) return 0;
  return counts_[int64_t{symbol} - first_];
}

void LHuffFrequencyTable::Reset() noexcept {
  counts_.Release();
  first_ = last_ = range_ = used_ = total_ = 0;
}

// ---- LHuffTable: building -----------------------------------------------------------------------

LHuffTable::~LHuffTable() = default;

void LHuffTable::Reset() noexcept {
  nodes_.Release();
  leaves_.Release();
  code_.Release();
  used_ = first_ = last_ = width_ = depth_ = 0;
  nodeCapacity_ = nodeCount_ = codeSize_ = 0;
  root_ = kNone;
  built_ = prepared_ = false;
}

bool LHuffTable::ComesBefore(const Node &a, const Node &b) noexcept {
  return a.weight > b.weight || (a.weight == b.weight && a.symbol < b.symbol);
}

bool LHuffTable::GrowNodes(int32_t capacity, int32_t valid) {
  AMem<Node> fresh;
  Node *p = fresh.AllocArray(capacity);
  if (!p) return false;
  for (int32_t i = 0; i < valid; ++i) p[i] = nodes_[i];  // links stay unset: copies are in no list
  nodes_ = std::move(fresh);
  nodeCapacity_ = capacity;
  return true;
}

bool LHuffTable::Build(const LHuffFrequencyTable &counts) {
  Reset();
  built_ = true;
  const int32_t n = counts.Used();
  if (n <= 0 || counts.Range() <= 0) return true;  // nothing counted: an empty table

  const int64_t capacity = 2 * int64_t{n} + 4;
  if (capacity > INT32_MAX || !GrowNodes(static_cast<int32_t>(capacity), 0)) {
    Reset();
    return false;
  }
  int32_t leaves = 0;
  for (int64_t s = counts.First(); s <= counts.Last() && leaves < n; ++s) {
    const int32_t count = counts.GetCount(static_cast<int32_t>(s));
    if (count <= 0) continue;
    Node &leaf = nodes_[leaves++];
    leaf.symbol = static_cast<int32_t>(s);
    leaf.weight = count;
  }
  std::sort(nodes_.Get(), nodes_.Get() + leaves, &ComesBefore);

  LNodeList list;
  for (int32_t i = 0; i < leaves; ++i) list.AddTail(&nodes_[i]);
  nodeCount_ = leaves;
  MergeNodes(list);
  root_ = static_cast<int32_t>(static_cast<Node *>(list.First()) - nodes_.Get());
  list.DetachAll();

  used_ = leaves;
  first_ = counts.First();
  last_ = counts.Last();
  width_ = BitLength(static_cast<uint32_t>(int64_t{last_} - first_));
  if (!MeasureDepth()) {
    Reset();
    return false;
  }
  return true;
}

// Repeatedly joins the two lightest nodes (the last two of the list) under a new node, which goes
// back into the list at its place in the list's order (weight descending, then symbol ascending).
// The search for that place starts where the previous new node went, which keeps it short.
void LHuffTable::MergeNodes(LNodeList &list) {
  auto indexOf = [this](const LNode *node) {
    return static_cast<int32_t>(static_cast<const Node *>(node) - nodes_.Get());
  };
  int32_t previous = kNone;
  while (list.First() && list.After(list.First())) {
    auto *lightest = static_cast<Node *>(list.Last());
    auto *next = static_cast<Node *>(list.Before(lightest));
    const int32_t one = indexOf(lightest);
    const int32_t zero = indexOf(next);
    const bool previousTaken = previous == one || previous == zero;
    lightest->Remove();
    next->Remove();

    const int32_t index = nodeCount_++;
    Node &joined = nodes_[index];
    joined.weight = lightest->weight + next->weight;
    joined.symbol = 0;
    joined.one = one;
    joined.zero = zero;
    lightest->parent = index;
    next->parent = index;

    LNode *at = previous == kNone || previousTaken ? list.Last() : &nodes_[previous];
    if (!at) {
      list.AddTail(&joined);
    } else {
      // Toward the head past every node that comes after the new one...
      while (at && ComesBefore(joined, *static_cast<Node *>(at))) at = list.Before(at);
      if (!at) {
        joined.InsertBefore(list.Begin());
      } else {
        // ...then toward the tail past every node that comes before it.
        while (at && ComesBefore(*static_cast<Node *>(at), joined)) at = list.After(at);
        if (at)
          joined.InsertBefore(at);
        else
          list.AddTail(&joined);
      }
    }
    previous = index;
  }
}

bool LHuffTable::MeasureDepth() {
  depth_ = 0;
  for (int32_t i = 0; i < nodeCount_; ++i) {
    if (!nodes_[i].IsLeaf()) continue;
    int32_t length = 0;
    for (int32_t at = i; nodes_[at].parent != kNone; at = nodes_[at].parent) {
      if (++length > nodeCount_) return false;  // a loop: never from Build
    }
    depth_ = std::max(depth_, length);
  }
  return true;
}

bool LHuffTable::PrepareEncoding() {
  if (!built_) return false;
  if (prepared_) return true;
  int32_t *leaves = leaves_.AllocPlain((used_ + 1) * static_cast<int32_t>(sizeof(int32_t)));
  if (!leaves) return false;
  int32_t found = 0;
  for (int32_t i = 0; i < nodeCount_ && found < used_; ++i)
    if (nodes_[i].IsLeaf()) leaves[found++] = i;
  std::sort(leaves, leaves + found,
            [this](int32_t a, int32_t b) { return nodes_[a].symbol < nodes_[b].symbol; });
  codeSize_ = (depth_ + 7) / 8 + 1;
  if (!code_.AllocPlain(codeSize_)) {
    leaves_.Release();
    return false;
  }
  prepared_ = true;
  return true;
}

int32_t LHuffTable::FindLeaf(int32_t symbol) const noexcept {
  if (!prepared_) return kNone;
  int32_t low = 0;
  int32_t high = used_ - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int32_t index = leaves_[middle];
    if (nodes_[index].symbol == symbol) return index;
    if (nodes_[index].symbol < symbol)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return kNone;
}

// ---- LHuffTable: coding -------------------------------------------------------------------------

bool LHuffTable::EncodeSymbol(int32_t symbol, LBitArchive &bits) {
  const int32_t leaf = FindLeaf(symbol);
  if (leaf == kNone) {
    bits.GetError().SetError("Encoding Error (3481)", 0);
    return false;
  }
  // The path is gathered from the leaf up, eight bits to a byte with the first in the lowest
  // position, and then written out from the root down.
  uint8_t partial = 0;
  int32_t count = 0;
  int32_t stored = 0;
  for (int32_t at = leaf; nodes_[at].parent != kNone; at = nodes_[at].parent) {
    if (count == 8) {
      if (stored >= codeSize_) {
        bits.GetError().SetError("Encoding Error (3482)", 0);
        return false;
      }
      code_[stored++] = partial;
      partial = 0;
      count = 0;
    }
    if (nodes_[nodes_[at].parent].one == at)
      partial = static_cast<uint8_t>(partial | (1u << count));
    ++count;
  }
  bits.WriteBits(partial, count);
  while (stored > 0) bits.WriteBits(code_[--stored], 8);
  return !bits.IsError();
}

bool LHuffTable::DecodeSymbol(int32_t &symbol, LBitArchive &bits) {
  symbol = 0;
  if (root_ == kNone) {
    bits.GetError().SetError("Decoding Error (2480)", 0);
    return false;
  }
  int32_t at = root_;
  while (!nodes_[at].IsLeaf()) {
    const int32_t child = bits.ReadBits(1) ? nodes_[at].one : nodes_[at].zero;
    if (child == kNone) {  // only a damaged table could get here
      bits.GetError().SetError("Decoding Error (2480)", 0);
      return false;
    }
    at = child;
  }
  symbol = nodes_[at].symbol;
  return !bits.IsError();
}

// ---- LHuffTable: the stored record --------------------------------------------------------------

bool LHuffTable::Write(LBitArchive &bits) {
  bits.WriteVarUInt(static_cast<uint32_t>(used_));
  if (used_ == 0 || root_ == kNone) return !bits.IsError();
  bits.WriteVersion(0, 0);
  bits.WriteSignedVarInt(first_);
  bits.WriteBits(static_cast<uint32_t>(width_), 5);
  bits.WriteBits(static_cast<uint32_t>(int64_t{last_} - first_), width_);
  bits.WriteBits(static_cast<uint32_t>(nodeCount_), 32);
  // Pre-order with an explicit stack: the 0-branch is popped first.
  PlainStack<int32_t> pending;
  if (!pending.Push(root_)) {
    bits.GetError().SetOutOfMemory();
    return false;
  }
  while (!pending.IsEmpty()) {
    const Node &node = nodes_[pending.Pop()];
    if (node.IsLeaf()) {
      bits.WriteBits(0, 1);
      bits.WriteBits(static_cast<uint32_t>(int64_t{node.symbol} - first_), width_);
      continue;
    }
    bits.WriteBits(1, 1);
    if (!pending.Push(node.one) || !pending.Push(node.zero)) {
      bits.GetError().SetOutOfMemory();
      return false;
    }
  }
  return !bits.IsError();
}

bool LHuffTable::Read(LBitArchive &bits) {
  Reset();
  const uint32_t n = bits.ReadVarUInt();
  if (n == 0) return !bits.IsError();
  if (!bits.CheckVersion(0, 0)) return false;  // the table is empty (Reset above)
  const int32_t first = bits.ReadSignedVarInt();
  const auto width = static_cast<int32_t>(bits.ReadBits(5));
  const uint32_t span = bits.ReadBits(width);
  const uint32_t announced = bits.ReadBits(32);
  if (bits.IsError()) {
    Reset();
    return false;
  }
  // The counts must fit the symbol range before anything is allocated for them.
  if (int64_t{first} + span > INT32_MAX || n > uint64_t{span} + 1 ||
      uint64_t{announced} != 2 * uint64_t{n} - 1) {
    bits.GetError().SetError(kInvalidTable, 0);
    return false;
  }
  used_ = static_cast<int32_t>(n);
  first_ = first;
  last_ = static_cast<int32_t>(int64_t{first} + span);
  width_ = width;
  if (!ReadTree(bits, announced) || bits.IsError()) {
    Reset();
    return false;
  }
  return true;
}

// Reads the tree into nodes that grow as they arrive (a stored count promises nothing), with an
// explicit stack of the child places still to fill.
bool LHuffTable::ReadTree(LBitArchive &bits, uint32_t announced) {
  struct Place {
    int32_t parent;  // kNone for the root
    bool oneBranch;
    int32_t depth;
  };
  const uint32_t span = static_cast<uint32_t>(int64_t{last_} - first_);
  PlainStack<Place> places;
  if (!places.Push({kNone, false, 0})) {
    bits.GetError().SetOutOfMemory();
    return false;
  }
  int32_t leaves = 0;
  while (!places.IsEmpty()) {
    const Place place = places.Pop();
    if (static_cast<uint32_t>(nodeCount_) >= announced) {
      // More nodes than the table announced: a damaged table, not a lack of memory.
      bits.GetError().SetError(kInvalidTable, 0);
      return false;
    }
    if (nodeCount_ == nodeCapacity_) {
      const auto capacity = static_cast<int32_t>(
          std::min<int64_t>(announced, std::max<int64_t>(1024, int64_t{nodeCapacity_} * 2)));
      if (!GrowNodes(capacity, nodeCount_)) {
        bits.GetError().SetOutOfMemory();
        return false;
      }
    }
    const int32_t index = nodeCount_++;
    Node &node = nodes_[index];
    node.parent = place.parent;
    if (place.parent == kNone)
      root_ = index;
    else if (place.oneBranch)
      nodes_[place.parent].one = index;
    else
      nodes_[place.parent].zero = index;
    const uint32_t inner = bits.ReadBits(1);
    if (bits.IsError()) return false;
    if (inner) {
      if (!places.Push({index, true, place.depth + 1}) ||
          !places.Push({index, false, place.depth + 1})) {
        bits.GetError().SetOutOfMemory();
        return false;
      }
      continue;
    }
    const uint32_t offset = bits.ReadBits(width_);
    if (offset > span) {
      bits.GetError().SetError(kInvalidTable, 0);
      return false;
    }
    nodes_[index].symbol = static_cast<int32_t>(first_ + static_cast<int64_t>(offset));
    depth_ = std::max(depth_, place.depth);
    ++leaves;
  }
  used_ = leaves;  // a full tree of nodeCount_ nodes has this many leaves
  return true;
}
