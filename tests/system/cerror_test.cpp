/*
 * Pins down how an error record changes state: 0 is ok, 1 information, 2 an error and 3 a
 * filesystem error. The first tests drive a record through its setters and Merge, where an entry
 * gives way only to a higher state. The later ones feed raw bytes through an archive with
 * ReadRecord, and write records out again to compare both ends.
 */
#include "system/cerror.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/last_error.h"
#include "system/larchivexstring.h"
#include "tests/support/archive_test_util.h"

namespace {
namespace file_cerror_test {

using vztest::Str;

XAString Bytes(std::initializer_list<int> bytes) {
  return vztest::XStr(vztest::ByteString(bytes));
}

// A record as read from a controller reply.
CError ReadRecord(const XAString &bytes) {
  // The archive must be free of errors after the read, so a test with bytes that are meant to fail
  // has to build its own archive.
  LArchiveXString archive(bytes);
  CError e;
  e.Read(archive);
  EXPECT_FALSE(archive.IsError());
  return e;
}

TEST(CError, FirstFailureWins) {
  CError e;
  EXPECT_FALSE(e.IsError());
  e.SetError("a", 5);
  // The second failure is dropped as a whole, text and code, so the record still names the cause
  // that came first.
  e.SetError("b", 6);
  EXPECT_EQ(e.State(), 2);
  EXPECT_EQ(Str(e.GetErrorText()), "a");
  EXPECT_EQ(e.Code(), 5);

  CError copy(e);
  EXPECT_EQ(copy.Text().Text(), e.Text().Text()) << "copies share the text";
  e.Clear();
  EXPECT_EQ(e.State(), 0);
  EXPECT_EQ(e.Code(), 0);
  EXPECT_EQ(e.Text().Length(), 0);
  EXPECT_EQ(Str(copy.GetErrorText()), "a");

  // A null text still makes an error; the record then reads as failed with an empty message.
  e.SetError(nullptr, 1);
  EXPECT_TRUE(e.IsError());
  EXPECT_EQ(Str(e.GetErrorText()), "");
}

TEST(CError, InformationOnlyFromOk) {
  CError e;
  e.SetInfo("note", 1);
  e.SetInfo("other", 2);
  EXPECT_EQ(e.State(), 1);
  EXPECT_FALSE(e.IsError());
  EXPECT_EQ(Str(e.GetText()), "note");
  EXPECT_EQ(Str(e.GetInfoText()), "note");
  // GetText gives the text in both states, while GetErrorText is empty for information and
  // GetInfoText is empty for an error.
  EXPECT_EQ(Str(e.GetErrorText()), "");

  e.SetError("bad", 3);  // an information record can still fail
  EXPECT_EQ(e.State(), 2);
  EXPECT_EQ(Str(e.GetText()), "bad");
  EXPECT_EQ(Str(e.GetInfoText()), "");
  e.SetInfo("late", 0);
  EXPECT_EQ(Str(e.GetText()), "bad");
}

TEST(CError, MergePrecedence) {
  const CError ok;
  CError info;
  info.SetInfo("info", 1);
  const CError failed = CError::MakeError("failed", 7);
  CError otherInfo;
  otherInfo.SetInfo("other info", 2);

  // An error replaces ok and information, information replaces ok alone. Failed merged with info
  // therefore keeps state 2 and "failed".
  struct Case {
    const CError *target;
    const CError *other;
    int32_t state;
    const char *text;
    bool replaces;  // CError::ShouldReplace(target, other)
  } cases[] = {
      {&ok, &failed, 2, "failed", true},
      {&ok, &info, 1, "info", true},
      {&info, &ok, 1, "info", false},
      {&info, &otherInfo, 1, "info", false},
      {&info, &failed, 2, "failed", true},
      {&failed, &info, 2, "failed", false},
      {&failed, &otherInfo, 2, "failed", false},
  };
  for (const Case &c : cases) {
    CError e = *c.target;
    e.Merge(*c.other);
    EXPECT_EQ(e.State(), c.state) << Str(c.target->Text()) << " <- " << Str(c.other->Text());
    EXPECT_EQ(Str(e.Text()), c.text);
    EXPECT_EQ(CError::ShouldReplace(*c.target, *c.other), c.replaces);
  }
  // Two ok records: the other's code and text come along.
  CError a;
  CError b;
  b.Merge(a);
  EXPECT_EQ(b.State(), 0);
}

TEST(CError, SystemErrors) {
  CError e;
  e.SetSystemError(plat::kErrorFileNotFound);
  char expected[256];
  ASSERT_GT(plat::FormatSystemMessage(plat::kErrorFileNotFound, expected, sizeof expected), 0u);
  EXPECT_EQ(e.State(), 2);
  EXPECT_EQ(e.Code(), 0) << "the system code is not kept as the record's code";
  EXPECT_EQ(Str(e.GetErrorText()), expected);

  // A number without a message still tells the user what happened.
  CError unknown;
  // No message is found for 12345, so the number goes into the text, the only place where it
  // survives as Code stays 0.
  unknown.SetSystemError(12345);
  EXPECT_EQ(Str(unknown.GetErrorText()), "System error (12345)!");
  EXPECT_EQ(unknown.Code(), 0);

  // Set directly before the record is made, because a call in between could replace the last
  // error.
  plat::SetLastError(plat::kErrorAccessDenied);
  CError last = CError::MakeLastSystemError();
  ASSERT_GT(plat::FormatSystemMessage(plat::kErrorAccessDenied, expected, sizeof expected), 0u);
  EXPECT_EQ(Str(last.GetErrorText()), expected);

  EXPECT_EQ(Str(CError::MakeOutOfMemory().GetErrorText()), "Out of memory!");
}

TEST(CError, ReadsControllerRecords) {
  CError ok = ReadRecord(Bytes({0x00}));
  EXPECT_EQ(ok.State(), 0);
  EXPECT_EQ(ok.Code(), 0);
  EXPECT_EQ(ok.Text().Length(), 0);

  CError failed = ReadRecord(Bytes({0x02, 0x05, 0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(failed.State(), 2);
  EXPECT_EQ(failed.Code(), 5);
  EXPECT_EQ(Str(failed.GetErrorText()), "abc");

  // State 3 with code -142 and no text shows its code.
  CError fs = ReadRecord(Bytes({0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x72, 0x00}));
  // The bytes after the state are FF and then FF FF FF 72, which is 0xFFFFFF72 or -142 as a signed
  // 32-bit number; the final 00 is the text length.
  EXPECT_EQ(fs.State(), 3);
  EXPECT_EQ(fs.Code(), -142);
  EXPECT_EQ(Str(fs.GetErrorText()), "Filesystem error (-142)!");
  CError fsText = ReadRecord(Bytes({0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x72, 0x02, 'n', 'o'}));
  EXPECT_EQ(Str(fsText.GetErrorText()), "no");

  // Reading replaces the whole record, whatever it held.
  CError reread = CError::MakeError("old", 9);
  LArchiveXString archive(Bytes({0x00}));
  reread.Read(archive);
  EXPECT_EQ(reread.State(), 0);
  EXPECT_EQ(reread.Code(), 0);
}

TEST(CError, InvalidStateFailsRecordAndArchive) {
  LArchiveXString archive(Bytes({0x07, 0x01, 0x02}));
  CError e;
  // The information entry gives the record a code of 4, which shows below that the failed read
  // changes state and text but not the code.
  e.SetInfo("i", 4);
  e.Read(archive);
  EXPECT_EQ(e.State(), 2);
  EXPECT_EQ(Str(e.GetErrorText()), "CError::Read () invalid!");
  EXPECT_EQ(e.Code(), 4) << "the code keeps its former value";
  EXPECT_TRUE(archive.IsError());
  EXPECT_EQ(Str(archive.GetErrorText()), "CError::Read () invalid!");
  EXPECT_EQ(archive.GetPosition(), 1) << "nothing after the state is consumed";
}

TEST(CError, WriteReadRoundTrip) {
  CError fs = ReadRecord(Bytes({0x03, 0xFE, 0x01, 0x2C, 0x01, 'x'}));
  CError info;
  // 70000 does not fit into 16 bits, so the round trip also covers a code wider than that.
  info.SetInfo("note", 70000);
  for (const CError &e : {CError(), CError::MakeError("abc", 5), info, fs}) {
    LArchiveXString out(0);
    e.Write(out);
    XAString bytes = out.GetContents();
    CError back = ReadRecord(bytes);
    EXPECT_EQ(back.State(), e.State());
    EXPECT_EQ(back.Code(), e.Code());
    EXPECT_EQ(Str(back.Text()), Str(e.Text()));
  }
  LArchiveXString out(0);
  CError::MakeError("abc", 5).Write(out);
  EXPECT_EQ(Str(out.GetContents()), Str(Bytes({0x02, 0x05, 0x03, 'a', 'b', 'c'})));
}

TEST(CError, TextConversions) {
  CError e = CError::MakeError("line one\r\n  line $$C2two\n", 0);
  // The line break and the blanks after it become one blank, the $$C2 mark goes, and the trailing
  // break leaves nothing behind.
  e.JoinMessageLines();
  EXPECT_EQ(Str(e.GetErrorText()), "line one line two");

  // Controller code 0x81 is the ANSI u-umlaut.
  CError c = CError::MakeError("\x81", 0);
  c.MessageControllerToAnsi();
  EXPECT_EQ(Str(c.GetErrorText()), "\xFC");

  CError empty;
  empty.JoinMessageLines();
  EXPECT_EQ(empty.Text().Length(), 0);
}

}  // namespace file_cerror_test
}  // namespace
