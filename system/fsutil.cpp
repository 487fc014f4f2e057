/*
 * Translates failures between three numberings, packs file times, and looks up, creates and
 * deletes paths through the plat layer. A failed system call leaves its number in the thread's
 * last error, which LastWin32ErrorClass turns into a class through the first range table; the
 * directory iterator reports internal codes instead, which go through the second table. The path
 * functions that take controller-set names convert them once and hand over to their Ansi forms,
 * which call one another, so no name is converted twice. Last errors must be read before the next
 * system call, because that call may replace them.
 */
#include "system/fsutil.h"

#include <cmath>
#include <string>

#include "platform/posix/dir.h"
#include "platform/posix/file.h"
#include "platform/posix/last_error.h"
#include "system/cdiritor.h"
#include "system/defines/harray.h"
#include "system/pathname.h"
#include "system/sysclock.h"

namespace {

// Both ends match, and low must be the smaller number. For negative codes that is the one further
// from zero, as in {-414, -411}; a swapped pair would match nothing.
struct Range {
  int32_t low, high;  // inclusive
};

// Points at a range array without owning it, so the array must outlive the table. The arrays here
// are namespace constants and satisfy that.
struct ClassRanges {
  int32_t errorClass;
  const Range *ranges;
  int count;
};

// N is deduced from the array itself, so adding or removing a range cannot leave a stale count in
// the class table.
template <int N>
constexpr ClassRanges Entry(int32_t errorClass, const Range (&ranges)[N]) {
  return {errorClass, ranges, N};
}

// Scans the classes in table order and returns at the first range holding the value, so a number
// listed under two classes would get the earlier one. The ranges need no sorting. Error 33 falls
// in {32, 33} of the access-denied entry and gives -21; a number in no range gives otherwise.
int32_t LookUp(const ClassRanges *table, int n, int32_t value, int32_t otherwise) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < table[i].count; ++j) {
      if (value >= table[i].ranges[j].low && value <= table[i].ranges[j].high) {
        return table[i].errorClass;
      }
    }
  }
  return otherwise;
}

// ---- Operating-system error numbers by class ----------------------------------------------------

constexpr Range kWinSuccess[] = {{0, 0}};
constexpr Range kWinInvalidArgument[] = {
    {9, 9},       {15, 15},     {20, 20},     {24, 24},     {51, 51},     {55, 55},
    {64, 64},     {66, 66},     {85, 85},     {87, 87},     {118, 118},   {131, 131},
    {160, 160},   {186, 187},   {254, 255},   {487, 487},   {1004, 1004}, {1106, 1106},
    {1132, 1132}, {1154, 1157}, {1200, 1200}, {1203, 1204}, {1217, 1218}, {1222, 1222},
    {1241, 1241}, {1313, 1313}, {1345, 1345}, {1361, 1361}, {1724, 1724}, {2250, 2250},
};
constexpr Range kWinNotSupported[] = {
    {1, 1},       {22, 22},     {50, 50},     {58, 58},     {101, 102},   {104, 105},
    {117, 117},   {119, 120},   {124, 124},   {132, 143},   {146, 147},   {149, 149},
    {157, 159},   {173, 174},   {180, 180},   {182, 182},   {188, 193},   {195, 195},
    {197, 198},   {266, 266},   {282, 282},   {535, 536},   {997, 997},   {1113, 1113},
    {1150, 1153}, {1202, 1202}, {1306, 1306}, {1354, 1354}, {1360, 1360}, {1368, 1369},
    {1725, 1725},
};
constexpr Range kWinBadName[] = {
    {53, 53},   {67, 67},   {123, 123}, {154, 154},   {161, 161},
    {206, 206}, {208, 208}, {267, 267}, {1214, 1214},
};
constexpr Range kWinInvalidHandle[] = {
    {6, 6}, {114, 114}, {278, 278}, {1006, 1006}, {1337, 1338},
};
constexpr Range kWinOutOfResources[] = {
    {4, 4},       {8, 8},       {14, 14},     {35, 35},     {56, 56},     {61, 62},
    {68, 69},     {71, 71},     {84, 84},     {89, 89},     {100, 100},   {103, 103},
    {106, 106},   {111, 111},   {113, 113},   {122, 122},   {155, 155},   {164, 164},
    {194, 194},   {199, 199},   {214, 214},   {275, 275},   {298, 298},   {1001, 1001},
    {1130, 1130}, {1142, 1142}, {1220, 1220}, {1238, 1238}, {1333, 1334}, {1344, 1344},
    {1357, 1357}, {1381, 1382}, {1384, 1384}, {1389, 1389}, {1395, 1395}, {1450, 1458},
    {1721, 1721}, {1723, 1723},
};
// Holds more than refused rights: 32 and 33 are sharing and lock violations, and 145 is a
// directory that is not empty. DeletePathTreeAnsi depends on this grouping, since with a pattern
// it passes over the whole class. Moving one of these numbers to another class would make such a
// deletion stop there.
constexpr Range kWinAccessDenied[] = {
    {5, 5},       {12, 12},     {16, 17},     {32, 33},     {36, 36},     {52, 52},
    {65, 65},     {82, 82},     {86, 86},     {108, 108},   {130, 130},   {144, 145},
    {148, 148},   {167, 167},   {170, 170},   {212, 212},   {288, 288},   {994, 994},
    {998, 998},   {1108, 1109}, {1209, 1210}, {1212, 1213}, {1215, 1216}, {1219, 1219},
    {1221, 1221}, {1226, 1226}, {1229, 1230}, {1239, 1240}, {1244, 1245}, {1300, 1304},
    {1307, 1308}, {1310, 1310}, {1314, 1332}, {1335, 1335}, {1341, 1343}, {1346, 1347},
    {1351, 1351}, {1355, 1356}, {1362, 1367}, {1371, 1374}, {1376, 1380}, {1385, 1388},
    {1390, 1390}, {1394, 1394}, {1459, 1459}, {1786, 1794}, {1807, 1811}, {1816, 1816},
    {1898, 1898}, {1907, 1907}, {1909, 1909}, {2202, 2202}, {2401, 2402}, {2404, 2404},
};
constexpr Range kWinWriteProtected[] = {{19, 19}};
constexpr Range kWinIoFailure[] = {
    {29, 31},     {54, 54},     {57, 57},     {59, 60},     {70, 70},     {72, 72},
    {83, 83},     {88, 88},     {110, 110},   {121, 121},   {240, 240},   {299, 299},
    {534, 534},   {996, 996},   {999, 999},   {1003, 1003}, {1105, 1105}, {1117, 1121},
    {1125, 1128}, {1131, 1131}, {1201, 1201}, {1236, 1237}, {1311, 1312}, {1336, 1336},
    {1340, 1340}, {1352, 1353}, {1358, 1359}, {1370, 1370}, {1383, 1383}, {1392, 1392},
    {1460, 1460}, {1500, 1503},
};
constexpr Range kWinNotReady[] = {
    {21, 21}, {34, 34}, {107, 107}, {1022, 1022}, {1110, 1112}, {1785, 1785},
};
constexpr Range kWinDataError[] = {
    {23, 23}, {25, 25}, {27, 27}, {276, 276}, {1107, 1107}, {1122, 1123}, {1393, 1393},
};
constexpr Range kWinUnknownMedium[] = {{26, 26}, {1005, 1005}};
// Besides a missing file or path (2, 3), this takes in 18 and 259, the Windows numbers for an
// enumeration with nothing left. An exhausted search and a missing name therefore share class -40
// and code -142.
constexpr Range kWinNotFound[] = {{2, 3}, {18, 18}, {125, 125}, {259, 259}};
constexpr Range kWinAlreadyExists[] = {{80, 80}, {183, 183}};
constexpr Range kWinEndOfData[] = {{38, 38}, {1100, 1100}, {1104, 1104}, {1129, 1129}};
constexpr Range kWinDiskFull[] = {{39, 39}, {112, 112}, {277, 277}};
constexpr Range kWinCancelled[] = {{63, 63}, {995, 995}, {1223, 1223}, {1235, 1235}};

// No entry yields kFsNoSystemCode, so an operating-system number cannot produce class -80; that
// class comes from the internal codes alone.
constexpr ClassRanges kWinClasses[] = {
    Entry(kFsOk, kWinSuccess),
    Entry(kFsInvalidArgument, kWinInvalidArgument),
    Entry(kFsNotSupported, kWinNotSupported),
    Entry(kFsBadName, kWinBadName),
    Entry(kFsInvalidHandle, kWinInvalidHandle),
    Entry(kFsOutOfResources, kWinOutOfResources),
    Entry(kFsAccessDenied, kWinAccessDenied),
    Entry(kFsWriteProtected, kWinWriteProtected),
    Entry(kFsIoFailure, kWinIoFailure),
    Entry(kFsNotReady, kWinNotReady),
    Entry(kFsDataError, kWinDataError),
    Entry(kFsUnknownMedium, kWinUnknownMedium),
    Entry(kFsNotFound, kWinNotFound),
    Entry(kFsAlreadyExists, kWinAlreadyExists),
    Entry(kFsEndOfData, kWinEndOfData),
    Entry(kFsDiskFull, kWinDiskFull),
    Entry(kFsCancelled, kWinCancelled),
};

// ---- Internal codes by class --------------------------------------------------------------------

constexpr Range kCodeSuccess[] = {{0, 0}};
constexpr Range kCodeInvalidArgument[] = {
    {-11015, -11015}, {-414, -411}, {-334, -331}, {-305, -305}, {-261, -261},
    {-243, -241},     {-225, -223}, {-195, -191}, {-186, -183}, {-128, -128},
    {-116, -116},     {-102, -101}, {-24, -24},   {-2, -1},
};
constexpr Range kCodeNotSupported[] = {
    {-11016, -11016}, {-260, -260}, {-222, -221}, {-214, -214},
    {-211, -211},     {-119, -117}, {-115, -111},
};
// Includes kFsCodeBadPattern (-140), so a walk that ends with that status makes DeletePathTreeAnsi
// return -12.
constexpr Range kCodeBadName[] = {{-217, -216}, {-140, -139}, {-136, -131}};
constexpr Range kCodeInvalidHandle[] = {{-177, -176}, {-172, -171}};
// Includes kFsCodeOutOfMemory (-233), which therefore reaches callers as class -20.
constexpr Range kCodeOutOfResources[] = {
    {-11014, -11014}, {-233, -232}, {-213, -213}, {-178, -178}, {-173, -173},
};
constexpr Range kCodeAccessDenied[] = {
    {-11013, -11013}, {-360, -360}, {-307, -307}, {-175, -174}, {-166, -164},
    {-161, -161},     {-156, -154}, {-151, -151}, {-144, -144}, {-138, -138},
    {-125, -125},     {-123, -122}, {-106, -106},
};
constexpr Range kCodeWriteProtected[] = {
    {-419, -419}, {-325, -325}, {-163, -162}, {-153, -152}, {-121, -121}, {-19, -19},
};
constexpr Range kCodeIoFailure[] = {
    {-11017, -11017}, {-11002, -11001}, {-429, -427}, {-415, -415}, {-401, -401}, {-352, -351},
    {-344, -341},     {-322, -321},     {-315, -308}, {-306, -306}, {-16, -16},
};
constexpr Range kCodeNotReady[] = {
    {-430, -430}, {-425, -425}, {-324, -323}, {-302, -302}, {-22, -22}, {-20, -20},
};
constexpr Range kCodeDataError[] = {
    {-431, -431}, {-426, -426}, {-424, -421}, {-326, -326}, {-304, -303}, {-301, -301},
    {-129, -129}, {-127, -127}, {-99, -99},   {-21, -21},   {-18, -17},
};
constexpr Range kCodeUnknownMedium[] = {
    {-244, -244}, {-215, -215}, {-212, -212}, {-105, -105}, {-103, -103},
};
// CreateDirectoryPathAnsi climbs to the parent on class -40 alone, and DeletePathTreeAnsi compares
// the walk's status with this very code. Further codes added here would become "missing" for
// callers that look at the class, but would not count as a normal end of the walk.
constexpr Range kCodeNotFound[] = {{-142, -142}};
constexpr Range kCodeAlreadyExists[] = {{-168, -167}, {-160, -157}, {-143, -143}};
constexpr Range kCodeEndOfData[] = {{-181, -181}};
constexpr Range kCodeDiskFull[] = {{-218, -218}, {-126, -126}};
constexpr Range kCodeNoSystemCode[] = {{-227, -226}};
constexpr Range kCodeCancelled[] = {{-231, -231}};

// Each code that ErrorClassToCode returns for a named class must be listed here under that same
// class. That keeps the way from class to code and back without loss.
constexpr ClassRanges kCodeClasses[] = {
    Entry(kFsOk, kCodeSuccess),
    Entry(kFsInvalidArgument, kCodeInvalidArgument),
    Entry(kFsNotSupported, kCodeNotSupported),
    Entry(kFsBadName, kCodeBadName),
    Entry(kFsInvalidHandle, kCodeInvalidHandle),
    Entry(kFsOutOfResources, kCodeOutOfResources),
    Entry(kFsAccessDenied, kCodeAccessDenied),
    Entry(kFsWriteProtected, kCodeWriteProtected),
    Entry(kFsIoFailure, kCodeIoFailure),
    Entry(kFsNotReady, kCodeNotReady),
    Entry(kFsDataError, kCodeDataError),
    Entry(kFsUnknownMedium, kCodeUnknownMedium),
    Entry(kFsNotFound, kCodeNotFound),
    Entry(kFsAlreadyExists, kCodeAlreadyExists),
    Entry(kFsEndOfData, kCodeEndOfData),
    Entry(kFsDiskFull, kCodeDiskFull),
    Entry(kFsNoSystemCode, kCodeNoSystemCode),
    Entry(kFsCancelled, kCodeCancelled),
};

// Takes the array by reference so that its full size is known. A pointer would compile too but
// give a meaningless count.
constexpr int kCount(const auto &array) {
  return static_cast<int>(sizeof array / sizeof array[0]);
}

// The view borrows the string's characters, so the string must stay alive and unchanged while the
// view is used. A temporary string lasts just to the end of the full expression. The length is
// passed along, so no terminator is searched for.
std::string_view View(const XAString &s) {
  return std::string_view(s.Text(), static_cast<size_t>(s.Length()));
}

// Sets three attribute bits at most; kFsAttrSystem and kFsAttrArchive stay clear in entries filled
// here. The assignment replaces whatever bits the entry held before.
void FillEntry(const plat::FindData &data, LSmbFsEntry &entry) {
  entry.attributes = (data.isReadOnly ? kFsAttrReadOnly : 0) | (data.isHidden ? kFsAttrHidden : 0) |
                     (data.isDirectory ? kFsAttrDirectory : 0);
  entry.name = XAString(data.name.c_str(), static_cast<int>(data.name.size()));
  entry.size = data.size;
  entry.lastWrite = data.lastWrite;
}

}  // namespace

// ---- Error numbering ----------------------------------------------------------------------------

int32_t Win32ErrorToClass(uint32_t error) noexcept {
  // Larger numbers would turn negative in the cast to int32_t below, so they are answered before
  // the lookup.
  if (error > 0x7fffffffu) return kFsUnknown;
  return LookUp(kWinClasses, kCount(kWinClasses), static_cast<int32_t>(error), kFsUnknown);
}

// Picks one code for the whole class, so going from code to class and back can lose detail: -411
// has class -10, which comes back as -11015. The other direction is exact, for example -21 to
// -11013 to -21.
int32_t ErrorClassToCode(int32_t errorClass) noexcept {
  switch (errorClass) {
    case kFsOk:
      return 0;
    case kFsInvalidArgument:
      return -11015;
    case kFsNotSupported:
      return -11016;
    case kFsBadName:
      return -135;
    case kFsInvalidHandle:
      return -172;
    case kFsOutOfResources:
      return -11014;
    case kFsAccessDenied:
      return -11013;
    case kFsWriteProtected:
      return -152;
    case kFsIoFailure:
      return -11017;
    case kFsNotReady:
      return -302;
    case kFsDataError:
      return -303;
    case kFsUnknownMedium:
      return -103;
    case kFsNotFound:
      return kFsCodeNotFound;
    case kFsAlreadyExists:
      return -160;
    case kFsEndOfData:
      return -181;
    case kFsDiskFull:
      return -126;
    case kFsNoSystemCode:
      return -226;
    case kFsCancelled:
      return -231;
    default:
      return kFsCodeUnknown;
  }
}

// For example, error 3 has class -40 and so gives -142, while error 5 has class -21 and gives
// -11013.
int32_t Win32ErrorToCode(uint32_t error) noexcept {
  return ErrorClassToCode(Win32ErrorToClass(error));
}

int32_t LastWin32ErrorClass() noexcept {
  return Win32ErrorToClass(plat::GetLastError());
}

// kFsCodeUnknown (-11000) is deliberately absent from the ranges: it falls through to -1, the
// class it stands for.
int32_t ErrorCodeToClass(int32_t code) noexcept {
  return LookUp(kCodeClasses, kCount(kCodeClasses), code, kFsUnknown);
}

// ---- File times ---------------------------------------------------------------------------------

void FileTimeToDosDateTime(uint32_t low, uint32_t high, double offset, uint16_t &date,
                           uint16_t &time) noexcept {
  // Whole seconds first, in integers: a double of the 100 ns count cannot hold every unit, and
  // scaling it by 1e-7 could land a hair below a whole second.
  const uint64_t units = (static_cast<uint64_t>(high) << 32) | low;
  // The quotient is exact and the remainder adds the fraction of a second. Subtracting offset
  // moves UTC to local time and can make the result negative for times close to the start of 1601.
  const double seconds = static_cast<double>(units / 10000000u) +
                         static_cast<double>(units % 10000000u) * 1e-7 - offset;
  // Rounding down rather than toward zero keeps the second of the day in 0..86399 for negative
  // times too. With both halves 0 and an offset of 3600, seconds is -3600, days is -1 and the
  // second of the day is 82800, stored as 41400.
  const double days = std::floor(seconds / 86400.0);
  const int64_t secondOfDay = static_cast<int64_t>(std::floor(seconds - days * 86400.0));
  date = DayNumberToDosDate(static_cast<int32_t>(days) + kDayNumber1601);
  // Halving drops odd seconds and makes the value fit: 86399 becomes 43199, while the undivided
  // number would overflow 16 bits.
  time = static_cast<uint16_t>(secondOfDay >> 1);
}

// ---- Entries and searches -----------------------------------------------------------------------

LSmbFsSearchHandle::~LSmbFsSearchHandle() {
  if (search_) (void)Close();  // a search that fails to close holds nothing of ours
}

// Expects a controller-set name and converts it here, so an ANSI name must not be passed in. On
// failure the entry is left untouched and the handle is closed, even if a search was open before
// the call.
int32_t LSmbFsSearchHandle::FindFirst(const XAString &path, LSmbFsEntry &entry) noexcept {
  XAString ansi = path.ControllerToAnsi();
  if (ansi.GetFileName().IsEmpty()) ansi = ConcatStringText(ansi, "*");
  if (search_) (void)Close();  // the earlier search ends here whatever its close says
  plat::FindData data;
  plat::FindSearch *search = plat::FindFirstFile(View(ansi), &data);
  if (!search) return LastWin32ErrorClass();
  // Stored after the null test, so IsOpen is true just for a search that really started.
  search_ = search;
  FillEntry(data, entry);
  return kFsOk;
}

// The member is cleared before FindClose runs, so even a failed close cannot lead to a second one
// from the destructor or a later FindFirst. The failure's class is still returned.
int32_t LSmbFsSearchHandle::Close() noexcept {
  if (!search_) return kFsInvalidHandle;
  plat::FindSearch *search = search_;
  search_ = nullptr;
  return plat::FindClose(search) ? kFsOk : LastWin32ErrorClass();
}

// The name stays in the controller set because FindFirst does the conversion. The local search
// closes itself on return, after the result has been determined.
int32_t GetFileEntry(const XAString &path, LSmbFsEntry &entry) noexcept {
  XAString p = path.StripTrailingSeparators();
  // Without the "." FindFirst would see an empty name, append "*" and return the first entry
  // inside the folder instead of the folder itself.
  if (p.GetFileName().IsEmpty()) p = ConcatStringText(p, ".");
  // FindFirst would take a wildcard as a pattern and return some matching entry, not the one
  // named.
  if (p.HasWildcard()) return kFsInvalidArgument;
  LSmbFsSearchHandle search;
  return search.FindFirst(p, entry);
}

// ---- Directories --------------------------------------------------------------------------------

int32_t CheckDirectory(const XAString &path) noexcept {
  return CheckDirectoryAnsi(path.ControllerToAnsi());
}

int32_t CheckDirectoryAnsi(const XAString &path) noexcept {
  // Looked up following links: a link to a folder serves as the folder.
  XAString name = path.StripTrailingSeparators();
  if (name.GetFileName().IsEmpty()) name = ConcatStringText(name, ".");
  if (name.HasWildcard()) return kFsInvalidArgument;
  plat::FileInfo info;
  if (plat::GetPathInfo(View(name), &info, true)) {
    // Something that exists but is no directory gives -21 rather than -40, so
    // CreateDirectoryPathAnsi stops there instead of trying to create over it.
    return info.isDirectory ? kFsOk : kFsAccessDenied;
  }
  // Saved now because the volume lookup below makes another system call that may replace the last
  // error; the caller should get the reason for the first failure.
  const int32_t failure = LastWin32ErrorClass();
  // A bare root ("C:", "\\server\share") is no entry of its own: its volume decides.
  if (!path.GetRoot().IsEmpty() && path.StripRoot().IsEmpty()) {
    XAString label;
    if (GetVolumeInfoAnsi(path, label) == kFsOk) return kFsOk;
  }
  return failure;
}

int32_t GetVolumeInfo(const XAString &path, XAString &label) noexcept {
  return GetVolumeInfoAnsi(path.ControllerToAnsi(), label);
}

// The label is cleared before the path is read, so the two arguments must not be the same object.
// On failure the label is left empty.
int32_t GetVolumeInfoAnsi(const XAString &path, XAString &label) noexcept {
  // This system keeps no volume labels; the root answering is all there is to tell.
  label = XAString();
  const XAString root = ConcatStringText(path.GetRoot(), "\\");
  plat::FileInfo info;
  if (!plat::GetPathInfo(View(root), &info, true)) return LastWin32ErrorClass();
  return kFsOk;
}

int32_t CreateDirectoryOne(const XAString &path) noexcept {
  return CreateDirectoryOneAnsi(path.ControllerToAnsi());
}

// Makes the last level and nothing above it; CreateDirectoryPathAnsi calls it once per missing
// level, parents first.
int32_t CreateDirectoryOneAnsi(const XAString &path) noexcept {
  if (!plat::CreateDirectory(View(path))) return LastWin32ErrorClass();
  return kFsOk;
}

int32_t CreateDirectoryPath(const XAString &path) noexcept {
  return CreateDirectoryPathAnsi(path.ControllerToAnsi());
}

// If A exists and A\B\C is wanted, the climb notes A\B\C and then A\B, and the second loop creates
// them in reverse. Nothing is created during the climb, so a failure found there leaves the disk
// unchanged.
int32_t CreateDirectoryPathAnsi(const XAString &path) noexcept {
  // Up from the path to the first level that exists, noting the missing ones; then each missing
  // level from the top down. A loop rather than recursion: the depth is the caller's to choose.
  HArray<XAString> missing;
  XAString level = path;
  for (;;) {
    const int32_t check = CheckDirectoryAnsi(level);
    if (check != kFsNotFound) {
      // Success with nothing noted means the directory was there from the start. Any failure other
      // than "missing" also ends the climb, since going higher could not cure it.
      if (check != kFsOk || missing.IsEmpty()) return check;
      break;
    }
    const XAString stripped = level.StripTrailingSeparators();
    // No name is left to remove, so the climb could not get any higher; this also keeps the loop
    // from running forever on a missing root.
    if (stripped.GetFileName().IsEmpty()) return kFsBadName;
    if (!missing.Add(stripped)) return kFsOutOfResources;
    level = stripped.GetDirectory();
  }
  // The decrement sits in the condition, so the body sees Count() - 1 down to 0, from the topmost
  // missing level to the wanted one. Levels already made stay if a later one fails.
  for (int32_t i = missing.Count(); i-- > 0;) {
    const int32_t result = CreateDirectoryOneAnsi(missing[i]);
    if (result != kFsOk) return result;
  }
  return kFsOk;
}

int32_t DeletePathTree(const XAString &path, bool tree, int32_t &files,
                       int32_t &directories) noexcept {
  return DeletePathTreeAnsi(path.ControllerToAnsi(), tree, files, directories);
}

// Both counts are zeroed before the first return, so they are valid whatever the result. The
// wildcard test decides how strict the walk is: a plain path stops at the first obstacle, a
// pattern passes over several kinds.
int32_t DeletePathTreeAnsi(const XAString &path, bool tree, int32_t &files,
                           int32_t &directories) noexcept {
  files = 0;
  directories = 0;
  const XAString name = path.GetFileName();
  // An empty name is refused, not completed with "*" as FindFirst does; otherwise a path ending in
  // a separator would delete the folder's contents.
  if (name.IsEmpty()) return kFsBadName;
  const bool pattern = name.HasWildcard();

  // Each directory after its contents, so the walk's order is the order of removal. The walk
  // never enters a symbolic link, and a link is removed as a file.
  CDirItor walk(path, (tree ? 0x300 : 0) | CDirItorLevel::kFile | CDirItorLevel::kDirectory);
  if (!walk.HasEntry()) {
    // A walk without a first entry has either matched nothing or failed, and its status tells
    // which. For a plain path the same -142 becomes class -40.
    if (walk.Status() == kFsCodeNotFound && pattern) return kFsOk;
    return ErrorCodeToClass(walk.Status());
  }
  for (; walk.HasEntry(); walk.Next()) {
    const uint16_t protection = walk.Protection();
    // Hidden and system entries are spared for patterns alone; a plain path removes them if they
    // are deletable.
    if (pattern && (protection & CDirItorLevel::kProtHiddenOrSystem) != 0) continue;
    if ((protection & CDirItorLevel::kProtDeletable) == 0) {
      if (pattern) continue;
      // With tree this applies to entries below the named directory too: one read-only file stops
      // the walk, and what was removed before it stays removed.
      return kFsWriteProtected;
    }
    const XAString target = walk.GetPath();
    const bool isDirectory = walk.Type() == CDirItorLevel::kDirectory;
    if (isDirectory ? plat::RemoveDirectory(View(target)) : plat::DeleteFile(View(target))) {
      ++(isDirectory ? directories : files);
      continue;
    }
    const int32_t failure = LastWin32ErrorClass();
    // This also covers a directory that still holds entries passed over earlier: its removal fails
    // as not empty (145, class -21) and the walk goes on.
    if (pattern && failure == kFsAccessDenied) continue;
    return failure;
  }
  // A walk that broke off (an unreadable folder on the way) is a failure, not a finished job.
  if (walk.Status() != kFsCodeNotFound) return ErrorCodeToClass(walk.Status());
  // With a pattern this is reached even if every match was passed over, so success does not mean
  // that anything was deleted; the counts tell.
  return kFsOk;
}

// The locals need no initial values because DeletePathTreeAnsi sets both before it can return.
int32_t DeletePath(const XAString &path, bool tree) noexcept {
  int32_t files, directories;
  return DeletePathTree(path, tree, files, directories);
}

int32_t DeletePathAnsi(const XAString &path, bool tree) noexcept {
  int32_t files, directories;
  return DeletePathTreeAnsi(path, tree, files, directories);
}

// ---- The program's file -------------------------------------------------------------------------

XAString GetModuleFilePath(const void *) noexcept {
  std::string exe;
  if (!plat::GetExecutablePath(&exe)) return XAString();
  return XAString(exe.c_str(), static_cast<int>(exe.size()));
}

XAString GetModuleFolder(const void *module) noexcept {
  return GetModuleFilePath(module).GetDirectory().StripTrailingSeparators();
}
