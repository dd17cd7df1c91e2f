// The recorder's requests and replies: what the shell sends, what is recorded, what comes back.
#include "q-history/recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support.h"

namespace {

using namespace std::string_literals;

// A request with every field given, the listing last.
std::string request_text(const std::string& history, const std::string& listing,
                         const std::string& umask = "0022\n", const std::string& quiet = "",
                         const std::string& home = "/nonexistent-home") {
  return "7\0"s + quiet + '\0' + history + '\0' + "\0\0\0"s + home + '\0' + umask + '\0' + listing +
         '\0';
}

std::string reply_to(const std::string& text, EntryForm form = EntryForm::kListing) {
  RecorderRequest request;
  EXPECT_EQ(parse_recorder_request(text, request), text.size());
  ByteBuffer reply{};
  answer_request(request, form, reply);
  std::string result(reply.data, reply.size);
  free(reply.data);
  return result;
}

TEST(RecorderRequest, TakesNineFieldsEachEndedByANul) {
  const std::string whole =
      "12\0"
      "1\0"
      "/h\0"
      "/q\0"
      "off\0"
      "/c\0"
      "/home\0"
      "0077\n\0"
      "    3  ls\n\0"
      "next"s;
  RecorderRequest request;
  ASSERT_EQ(parse_recorder_request(whole, request), whole.size() - 4);
  EXPECT_EQ(request.sequence, "12");
  EXPECT_EQ(request.quiet, "1");
  EXPECT_EQ(request.history, "/h");
  EXPECT_EQ(request.q_history, "/q");
  EXPECT_EQ(request.secrets, "off");
  EXPECT_EQ(request.config_home, "/c");
  EXPECT_EQ(request.home, "/home");
  EXPECT_EQ(request.umask, "0077\n");
  EXPECT_EQ(request.entry, "    3  ls\n");
  // Every shorter part of it is no whole request yet.
  for (size_t size = 0; size < whole.size() - 4; ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(parse_recorder_request({whole.data(), size}, request), 0u);
  }
}

TEST(RecorderRequest, LineOfListingAsACommandSubstitutionAndTheShellFileTakeIt) {
  struct Case {
    std::string listing;
    bool listed;
    std::string line;
  };
  const Case cases[] = {
      {"    1  ls -l\n", true, "ls -l"},
      {"  123* edited\n", true, "edited"},
      {"99999  x", true, "x"},
      {"100000   two blanks kept\n", true, " two blanks kept"},
      {"    7  for f in *; do\n  echo\ndone\n\n\n", true, "for f in *; do\n  echo\ndone"},
      {"    7  \x1b[31m\xff\xfe\n", true, "\x1b[31m\xff\xfe"},
      {"    7  \n", true, ""},
      {"    7 \n", false, ""},
      {"    7", false, ""},
      {"     ls\n", false, ""},
      {"", false, ""},
      {"\n", false, ""},
      {"x 7  ls\n", false, ""},
      {"    7x ls\n", true, "ls"},  // any byte is taken for the mark, as the shell file takes it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.listing));
    std::string_view line;
    const bool listed = line_of_listing(c.listing, line);
    EXPECT_EQ(listed, c.listed);
    if (listed) {
      EXPECT_EQ(line, c.line);
    }
  }
}

TEST(RecorderRequest, UmaskAsTheBuiltinPrintsIt) {
  struct Case {
    std::string text;
    bool valid;
    mode_t mask;
  };
  const Case cases[] = {
      {"0022\n", true, 022},  {"0077", true, 077}, {"0\n", true, 0},       {"777", true, 0777},
      {"0777\n", true, 0777}, {"", false, 0},      {"\n", false, 0},       {"0028", false, 0},
      {"01000", false, 0},    {"u=rwx", false, 0}, {"0022\n\n", false, 0}, {" 022", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.text));
    mode_t mask = 0123;
    EXPECT_EQ(parse_umask(c.text, mask), c.valid);
    EXPECT_EQ(mask, c.valid ? c.mask : 0123);
  }
}

TEST(RecorderRequest, EnvironmentAsARecordStartedByTheShellReadsIt) {
  RecorderRequest request{};
  request.history = "";
  request.q_history = "/q";
  Environment environment = environment_of_request(request);
  EXPECT_STREQ(environment.history, "/q");
  EXPECT_EQ(environment.config_home, nullptr);
  EXPECT_EQ(environment.home, nullptr);
  EXPECT_EQ(environment.secrets, nullptr);
  const std::string fields = "/h\0/c\0/home\0off"s;
  request.history = {fields.data(), 2};
  request.config_home = {fields.data() + 3, 2};
  request.home = {fields.data() + 6, 5};
  request.secrets = {fields.data() + 12, 3};
  environment = environment_of_request(request);
  EXPECT_STREQ(environment.history, "/h");
  EXPECT_STREQ(environment.config_home, "/c");
  EXPECT_STREQ(environment.home, "/home");
  EXPECT_STREQ(environment.secrets, "off");
}

TEST(RecorderRequest, FilesNamedFromTheWorkingFolderAreTheShellsToRecord) {
  struct Case {
    const char* history;
    const char* config_home;
    const char* home;
    bool relative;
  };
  const Case cases[] = {
      {"/h", nullptr, "/home", false}, {"h", nullptr, "/home", true},
      {"./h", "/c", "/home", true},    {nullptr, nullptr, nullptr, false},
      {"", nullptr, "", false},        {"/h", nullptr, "home", true},
      {"/h", "/c", "home", false},     {"/h", "c", "home", true},
      {"/h", "c", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.history ? c.history : "null") + " " +
                 (c.config_home ? c.config_home : "null") + " " + (c.home ? c.home : "null"));
    Environment environment{};
    environment.history = c.history;
    environment.config_home = c.config_home;
    environment.home = c.home;
    EXPECT_EQ(names_relative_file(environment), c.relative);
  }
}

TEST(RecorderAnswer, RecordsTheLineAndSendsItBack) {
  TempDir dir;
  const std::string history = dir.file("history");
  EXPECT_EQ(reply_to(request_text(history, "    4  make -j8\n")), "7 0 =\nmake -j8\0"s);
  EXPECT_EQ(read_file(history), "make -j8\n");
  EXPECT_EQ(reply_to(request_text(history, "    5  a\nb\n")), "7 0 -\n\0"s);
  EXPECT_EQ(reply_to(request_text(history, "    6  exit\n")), "7 0 =\nexit\0"s);
  const std::string long_line(kLongestRepliedLine + 1, 'x');
  EXPECT_EQ(reply_to(request_text(history, "    7  " + long_line)), "7 0 -\n\0"s);
  EXPECT_EQ(read_file(history), "make -j8\n" + long_line + "\n");
}

TEST(RecorderAnswer, WhatIsNotRecordedAndWhy) {
  TempDir dir;
  const std::string history = dir.file("history");
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {request_text(history, "no listing\n"), "7 n -\n\0"s},
      {request_text(history, "    1  ls\n", "u=rwx"), "7 e -\n\0"s},
      {request_text("relative/history", "    1  ls\n"), "7 r -\n\0"s},
      {request_text(history, "    1  ls\n", "0022\n", "", "relative-home"), "7 r -\n\0"s},
      // Left out whatever the file: nothing for the shell to do.
      {request_text("relative/history", "    1  exit\n"), "7 0 =\nexit\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.request));
    EXPECT_EQ(reply_to(c.request), c.reply);
  }
  EXPECT_EQ(read_file(history), "");
}

TEST(RecorderAnswer, TheLineFormRecordsAsTheLineGivenAsAnArgumentAndSendsNoneBack) {
  TempDir dir;
  const std::string history = dir.file("history");
  struct Case {
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"    4  make -j8", "7 0 -\n\0"s},  // no listing here: the line as it is
      {"ls\n", "7 0 -\n\0"s},             // one newline at the end dropped, as for an argument
      {"a\nb", "7 0 -\n\0"s},             // left out
      {"exit", "7 0 -\n\0"s},
      {"", "7 0 -\n\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.line));
    EXPECT_EQ(reply_to(request_text(history, c.line), EntryForm::kLine), c.reply);
  }
  EXPECT_EQ(read_file(history), "    4  make -j8\nls\n");
  EXPECT_EQ(reply_to(request_text("relative/history", "ls"), EntryForm::kLine), "7 r -\n\0"s);
  EXPECT_EQ(reply_to(request_text(history, "ls", "u=rwx"), EntryForm::kLine), "7 e -\n\0"s);
}

TEST(RecorderAnswer, RefusalsReportedAsARecordReportsThem_HeldBackWhenQuiet) {
  TempDir dir;
  const std::string history = dir.file("history");
  write_file(history, "");
  ASSERT_EQ(chmod(history.c_str(), 0622), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(reply_to(request_text(history, "    1  ls\n")), "7 1 =\nls\0"s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            history + ": writable by other users; not used\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(reply_to(request_text(history, "    1  ls\n", "0022\n", "1")), "7 1 =\nls\0"s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(reply_to(request_text("", "    1  ls\n")), "7 1 =\nls\0"s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "$history not set\n");
  EXPECT_EQ(read_file(history), "");
}

TEST(RecorderAnswer, FileCreatedUnderTheShellsUmask) {
  TempDir dir;
  const std::string history = dir.file("history");
  const mode_t before = umask(022);
  EXPECT_EQ(reply_to(request_text(history, "    1  ls\n", "0277\n")), "7 0 =\nls\0"s);
  struct stat info {};
  ASSERT_EQ(stat(history.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0400u);
  umask(before);
}

}  // namespace
