// Host string conversion through a fake VM: the calls the VM sees, the UTF-8
// rules, the modified UTF-8 of results, and every failure a VM call can give.
#include "binding/host_string.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_jni.h"

namespace signedlink {
namespace {

// read_host_string returns the text a HostTexts read of s appends: the
// reader the binding uses, in a text of its own.
Text read_host_string(HostSession& session, jstring s) {
  HostTexts texts;
  const TextSlot slot = texts.read(session, s);
  return Text::copy_of(texts.view(slot));
}

using testing::Fault;
using testing::FakeJvm;
using Calls = std::vector<std::string>;

// read_bytes returns what read_host_bytes gives its reader for s, or
// "(none)" when it makes no call.
std::string read_bytes(HostSession& session, jstring s) {
  std::string seen = "(none)";
  read_host_bytes(
      session, s, [](void* ctx, std::string_view got) { *static_cast<std::string*>(ctx) = std::string(got); },
      &seen);
  return seen;
}

const Calls kFullRead = {"FindClass",       "ExceptionCheck",     "IsInstanceOf",
                         "GetStringLength", "GetStringUTFRegion", "ExceptionCheck"};
// A text too long for the buffer on the stack is read where the VM holds it.
const Calls kFullReadInPlace = {"FindClass",         "ExceptionCheck", "IsInstanceOf",
                                "GetStringLength",   "GetStringUTFChars",
                                "ExceptionCheck",    "ReleaseStringUTFChars"};
// Longer than HostTexts keeps on the stack, at three bytes a character.
const std::string kLong(HostTexts::kInlineLen / 3 + 1, 'x');

TEST(ReadHostString, TakesWellFormedBytesAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string vm_bytes;
    std::string expected;
  } cases[] = {
      {"ascii", "hello", "hello"},
      {"empty", "", ""},
      {"two and three byte forms", "\xc3\xa9\xe2\x82\xac\xe4\xb8\xad", "\xc3\xa9\xe2\x82\xac\xe4\xb8\xad"},
      {"json escape stays ascii", "{\"id\":\"\\ud83c\\udfac\"}", "{\"id\":\"\\ud83c\\udfac\"}"},
      {"four-byte form passes", "a\xf0\x9f\x8e\xac", "a\xf0\x9f\x8e\xac"},
      {"modified NUL empties the text", "ab\xc0\x80" "cd", ""},
      {"lowest surrogate", "x\xed\xa0\x80", ""},
      {"highest surrogate", "\xed\xbf\xbfx", ""},
      {"surrogate pair in six bytes", "\xed\xa0\xbc\xed\xbe\xac", ""},
      {"stray continuation", "a\x80", ""},
      {"overlong", "\xe0\x80\xaf", ""},
      {"truncated", "abc\xe2\x82", ""},
      {"long ascii", kLong, kLong},
      {"long, modified NUL", kLong + "\xc0\x80", ""},
      {"long, surrogate pair", kLong + "\xed\xa0\xbc\xed\xbe\xac", ""},
      {"long, four-byte form", kLong + "\xf0\x9f\x8e\xac", kLong + "\xf0\x9f\x8e\xac"},
  };
  for (const Case& c : cases) {
    FakeJvm vm;
    HostSession session{vm.env()};
    Text t = read_host_string(session, vm.string(c.vm_bytes));
    EXPECT_EQ(std::string(t.view()), c.expected) << c.name;
    EXPECT_EQ(vm.calls(), c.vm_bytes.size() >= kLong.size() ? kFullReadInPlace : kFullRead) << c.name;
    EXPECT_EQ(vm.buffers_outstanding(), 0) << c.name;
    EXPECT_FALSE(session.exception_pending) << c.name;
  }
}

TEST(ReadHostString, OneByteAUnitTextsAreCheckedToTheirLastByte) {
  // A text of one byte a unit is checked a word at a time, the last word
  // overlapping the one before; a byte the UTF-8 rules refuse, or a
  // character of two bytes, at any place of texts of 1 to 20 bytes is seen.
  for (size_t len = 1; len <= 20; ++len) {
    for (size_t at = 0; at < len; ++at) {
      std::string bad(len, 'a'), two(len, 'a');
      bad[at] = '\xff';
      two.replace(at, 1, "\xc3\xa9");
      FakeJvm vm;
      HostSession session{vm.env()};
      EXPECT_EQ(std::string(read_host_string(session, vm.string(bad)).view()), "") << len << " " << at;
      EXPECT_EQ(std::string(read_host_string(session, vm.string(two)).view()), two) << len << " " << at;
      EXPECT_EQ(std::string(read_host_string(session, vm.string(std::string(len, 'a'))).view()),
                std::string(len, 'a'));
    }
  }
}

TEST(ReadHostString, EachFailureGivesTheEmptyTextAndStopsTheCalls) {
  const Calls kTypeChecked = {"FindClass", "ExceptionCheck", "IsInstanceOf", "GetStringLength"};
  auto then = [](Calls calls, std::initializer_list<const char*> more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  struct Case {
    const char* name;
    std::string fn;
    Fault fault;
    bool not_a_string;
    bool null_arg;
    bool long_text;
    Calls calls;
    bool pending;
  } cases[] = {
      {"FindClass null", "FindClass", Fault::kNull, false, false, false, {"FindClass", "ExceptionCheck"}, false},
      {"FindClass raises", "FindClass", Fault::kRaise, false, false, false, {"FindClass", "ExceptionCheck"}, true},
      {"null argument", "", Fault::kNone, false, true, false, {"FindClass", "ExceptionCheck"}, false},
      {"not a string", "", Fault::kNone, true, false, false,
       {"FindClass", "ExceptionCheck", "IsInstanceOf"}, false},
      {"a string the VM says is not one", "IsInstanceOf", Fault::kNull, false, false, false,
       {"FindClass", "ExceptionCheck", "IsInstanceOf"}, false},
      {"GetStringUTFRegion writes nothing", "GetStringUTFRegion", Fault::kNull, false, false, false,
       kFullRead, false},
      {"GetStringUTFRegion raises", "GetStringUTFRegion", Fault::kRaise, false, false, false, kFullRead,
       true},
      {"GetStringUTFRegion raises yet writes", "GetStringUTFRegion", Fault::kRaiseNonNull, false, false,
       false, kFullRead, true},
      {"GetStringUTFChars null", "GetStringUTFChars", Fault::kNull, false, false, true,
       then(kTypeChecked, {"GetStringUTFChars", "ExceptionCheck"}), false},
      {"GetStringUTFChars raises", "GetStringUTFChars", Fault::kRaise, false, false, true,
       then(kTypeChecked, {"GetStringUTFChars", "ExceptionCheck"}), true},
      {"GetStringUTFChars raises yet gives bytes", "GetStringUTFChars", Fault::kRaiseNonNull, false,
       false, true, kFullReadInPlace, true},
  };
  for (const Case& c : cases) {
    FakeJvm vm;
    if (!c.fn.empty()) vm.fail(c.fn, 0, c.fault);
    jstring arg = c.null_arg       ? nullptr
                  : c.not_a_string ? vm.not_a_string()
                                   : vm.string(c.long_text ? kLong : "text");
    HostSession session{vm.env()};
    Text t = read_host_string(session, arg);
    EXPECT_TRUE(t.empty()) << c.name;
    EXPECT_EQ(vm.calls(), c.calls) << c.name;
    EXPECT_EQ(session.exception_pending, c.pending) << c.name;
    EXPECT_EQ(vm.buffers_outstanding(), 0) << c.name;
    // A later conversion in the same call makes no VM call once an
    // exception is pending, and works normally otherwise.
    vm.reset_log();
    Text next = read_host_string(session, vm.string("next"));
    EXPECT_EQ(std::string(next.view()), c.pending ? "" : "next") << c.name;
    EXPECT_EQ(vm.calls().empty(), c.pending) << c.name;
    EXPECT_FALSE(vm.rule_broken()) << c.name;
  }
}

TEST(ReadHostString, TheStringClassIsLookedUpOncePerSession) {
  FakeJvm vm;
  HostSession session{vm.env()};
  HostTexts texts;
  const TextSlot a = texts.read(session, vm.string("one"));
  const TextSlot b = texts.read(session, vm.string("two"));
  EXPECT_EQ(std::string(texts.view(a)), "one");
  EXPECT_EQ(std::string(texts.view(b)), "two");
  Calls expected = kFullRead;
  expected.insert(expected.end(), kFullRead.begin() + 2, kFullRead.end());
  EXPECT_EQ(vm.calls(), expected);
}

TEST(ReadHostString, ARefusedTextLeavesNothingForTheNextRead) {
  // The VM writes no NUL after a region's bytes; the next text, written where
  // the refused one was, must end at its own end.
  FakeJvm vm;
  HostSession session{vm.env()};
  HostTexts texts;
  const TextSlot refused = texts.read(session, vm.string("\xc0\x80" "0123456789abcdef"));
  const TextSlot kept = texts.read(session, vm.string("ab"));
  EXPECT_EQ(refused.len, 0u);
  EXPECT_EQ(std::string(texts.view(kept)), "ab");
  EXPECT_EQ(kept.offset, refused.offset);
}

TEST(ReadHostBytes, GivesTheVmFormOfShortAndLongTexts) {
  // The options document's reader: the VM's bytes, unchecked, from a buffer
  // of ours or, past it, from the VM's own.
  const std::string past_stack(kHostBytesStackLen / 3 + 1, 'd');
  for (const std::string& bytes : {std::string(""), std::string("{\"id\":\"x\xc0\x80\"}"),
                                   std::string("a\x80\xed\xa0\x80"), past_stack}) {
    FakeJvm vm;
    HostSession session{vm.env()};
    EXPECT_EQ(read_bytes(session, vm.string(bytes)), bytes);
    EXPECT_EQ(vm.calls(), bytes.size() >= past_stack.size() ? kFullReadInPlace : kFullRead);
    EXPECT_EQ(vm.buffers_outstanding(), 0);
  }
}

TEST(ReadHostBytes, AZeroByteEndsTheText) {
  // Modified UTF-8 holds no zero byte, so the first one a VM writes ends the
  // text as it ends a C string, wherever it is: texts of one byte a unit
  // are not taken whole on the strength of the byte after them.
  for (size_t len = 1; len <= 20; ++len) {
    for (size_t at = 0; at < len; ++at) {
      std::string bytes(len, 'a');
      bytes[at] = '\0';
      FakeJvm vm;
      HostSession session{vm.env()};
      EXPECT_EQ(read_bytes(session, vm.string(bytes)), bytes.substr(0, at)) << len << " " << at;
      EXPECT_EQ(std::string(read_host_string(session, vm.string(bytes)).view()), bytes.substr(0, at))
          << len << " " << at;
    }
  }
}

TEST(ReadHostString, BrokenEnvReadsAsEmptyWithoutCalls) {
  HostSession no_env{nullptr};
  EXPECT_TRUE(read_host_string(no_env, nullptr).empty());
  EXPECT_EQ(new_host_string(no_env, "x"), nullptr);

  for (const char* fn : {"FindClass", "ExceptionCheck", "IsInstanceOf", "GetStringLength",
                         "GetStringUTFRegion", "GetStringUTFChars", "ReleaseStringUTFChars"}) {
    FakeJvm vm;
    vm.remove(fn);
    HostSession session{vm.env()};
    EXPECT_TRUE(read_host_string(session, vm.string("text")).empty()) << fn;
    EXPECT_TRUE(vm.calls().empty()) << fn;
  }
  FakeJvm vm;
  vm.remove("NewStringUTF");
  HostSession session{vm.env()};
  EXPECT_EQ(new_host_string(session, "x"), nullptr);
  EXPECT_TRUE(vm.calls().empty());
}

TEST(NewHostString, WritesModifiedUtf8AndReportsFailures) {
  {
    FakeJvm vm;
    HostSession session{vm.env()};
    jstring s = new_host_string(session, "a\xf0\x9f\x8e\xac\xc3\xa9");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vm.bytes_of(s), "a\xed\xa0\xbc\xed\xbe\xac\xc3\xa9");
    EXPECT_EQ(vm.calls(), (Calls{"NewStringUTF", "ExceptionCheck"}));
  }
  for (Fault f : {Fault::kNull, Fault::kRaise, Fault::kRaiseNonNull}) {
    FakeJvm vm;
    vm.fail("NewStringUTF", 0, f);
    HostSession session{vm.env()};
    EXPECT_EQ(new_host_string(session, "link"), nullptr);
    EXPECT_EQ(vm.calls(), (Calls{"NewStringUTF", "ExceptionCheck"}));
    EXPECT_EQ(vm.exception_pending(), f != Fault::kNull);
  }
}

}  // namespace
}  // namespace signedlink
