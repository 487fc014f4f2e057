// Huffman coding over a bit stream: a table of symbol counts, and a code table built from the
// counts, stored in a bit stream and used to encode and decode symbols.
//
// The stored table record:
//   VarUInt n                 used symbols; 0 ends the record (an empty table)
//   version (0, 0)
//   VarInt first              first symbol
//   5 bits w                  symbol width
//   w bits                    last - first
//   32 bits                   node count (2n - 1)
//   tree                      pre-order from the root: an inner node is a 1 bit followed by its
//                             0-branch and then its 1-branch subtree; a leaf is a 0 bit followed
//                             by (symbol - first) in w bits
// A symbol's code is the path from the root to its leaf, one bit per branch, root first.
//
//   writer: count (LHuffFrequencyTable::Add), Build, PrepareEncoding, Write, EncodeSymbol...
//   reader: Read, DecodeSymbol...
// Only a built table can encode; a table read from a stream decodes only.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"
#include "system/lbitarchive.h"
#include "system/lnode.h"

// Counts of the symbols first..last.
class LHuffFrequencyTable {
 public:
  // Counts for first..last, all 0; false when last < first or the counts cannot be allocated.
  [[nodiscard]] bool Init(int32_t first, int32_t last);
  // Adds n to the symbol's count (n <= 0 changes nothing); false for a symbol outside the range.
  [[nodiscard]] bool Add(int32_t symbol, int32_t n = 1);
  // 0 outside the range.
  int32_t GetCount(int32_t symbol) const noexcept;
  void Reset() noexcept;

  int32_t First() const noexcept { return first_; }
  int32_t Last() const noexcept { return last_; }
  int32_t Range() const noexcept { return range_; }
  // Symbols with a count above 0, and the sum of the counts.
  int32_t Used() const noexcept { return used_; }
  int32_t Total() const noexcept { return total_; }

 private:
  int32_t first_ = 0;
  int32_t last_ = 0;
  int32_t range_ = 0;
  AMem<int32_t> counts_;  // [range_]
  int32_t used_ = 0;
  int32_t total_ = 0;
};

class LHuffTable {
 public:
  LHuffTable() noexcept = default;
  LHuffTable(const LHuffTable &) = delete;
  LHuffTable &operator=(const LHuffTable &) = delete;
  virtual ~LHuffTable();

  // Builds the code of the counted symbols. A table in which nothing was counted builds an empty
  // table (it encodes and decodes nothing). False when memory runs out.
  [[nodiscard]] bool Build(const LHuffFrequencyTable &counts);
  // Makes a built table ready to encode (true at once when it already is); false for a table
  // that was not built, or when memory runs out.
  [[nodiscard]] bool PrepareEncoding();
  // Writes the symbol's code. "Encoding Error (3481)" for a symbol without a code, "Encoding Error
  // (3482)" for a code longer than the code buffer.
  [[nodiscard]] bool EncodeSymbol(int32_t symbol, LBitArchive &bits);
  // Reads one code. "Decoding Error (2480)" (and symbol 0) for an empty table.
  [[nodiscard]] bool DecodeSymbol(int32_t &symbol, LBitArchive &bits);
  // Writes the table record.
  [[nodiscard]] bool Write(LBitArchive &bits);
  // Reads a table record. Before anything is allocated the record's counts are checked against
  // its symbol range (n <= last - first + 1, node count = 2n - 1); the tree is read without
  // recursion, its storage grows only with the nodes that really arrive, and a leaf outside the
  // range refuses the record ("Invalid Huffman table!"). A tree needing more nodes than announced
  // records "Out of memory!". On failure the table is left empty.
  [[nodiscard]] bool Read(LBitArchive &bits);
  void Reset() noexcept;
  // The longest code in bits (0 for a single symbol).
  int32_t Depth() const noexcept { return depth_; }

  int32_t UsedSymbols() const noexcept { return used_; }
  int32_t FirstSymbol() const noexcept { return first_; }
  int32_t LastSymbol() const noexcept { return last_; }
  int32_t SymbolWidth() const noexcept { return width_; }
  int32_t NodeCount() const noexcept { return nodeCount_; }
  bool IsEmpty() const noexcept { return root_ < 0; }

 private:
  static constexpr int32_t kNone = -1;

  // One node: a list node while the tree is built, then linked by indices into nodes_.
  struct Node : LNode {
    int32_t parent = kNone;
    int32_t zero = kNone;  // 0-branch child
    int32_t one = kNone;   // 1-branch child
    int32_t symbol = 0;    // merged nodes: 0
    int64_t weight = 0;
    bool IsLeaf() const noexcept { return zero == kNone && one == kNone; }
  };

  // Stage functions.
  void MergeNodes(LNodeList &list);
  [[nodiscard]] bool MeasureDepth();
  // Moves the first `valid` nodes into a new array of `capacity` nodes.
  [[nodiscard]] bool GrowNodes(int32_t capacity, int32_t valid);
  [[nodiscard]] bool ReadTree(LBitArchive &bits, uint32_t announced);
  int32_t FindLeaf(int32_t symbol) const noexcept;
  static bool ComesBefore(const Node &a, const Node &b) noexcept;

  int32_t used_ = 0;
  int32_t first_ = 0;
  int32_t last_ = 0;
  int32_t width_ = 0;
  int32_t depth_ = 0;
  AMem<Node> nodes_;  // [nodeCapacity_]
  int32_t nodeCapacity_ = 0;
  int32_t nodeCount_ = 0;
  int32_t root_ = kNone;
  bool built_ = false;     // made by Build: parent links are set
  bool prepared_ = false;  // leaves_ and code_ are ready
  AMem<int32_t> leaves_;   // [used_ + 1] leaf indices in symbol order, made for encoding
  AMem<uint8_t> code_;     // [codeSize_]
  int32_t codeSize_ = 0;
};
