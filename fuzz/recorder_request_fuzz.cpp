// The recorder's reading of what the shell sends, against plain references: the request split
// at its NUL bytes, the line of a listing as the shell file's pattern takes it, the umask as
// octal, and the reply, which the shell splits at its first newline.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "q-history/recorder.h"

namespace {

// The first nine fields, each ended by a NUL; fewer when the input ends first.
std::vector<std::string> reference_fields(const std::string& input, size_t& used) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < 9) {
    const size_t end = input.find('\0', at);
    if (end == std::string::npos) break;
    fields.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  used = at;
  return fields;
}

// ${line#"${line%%[! ]*}"}, the number of digits, then one byte and a blank.
bool reference_listing(std::string listing, std::string& line) {
  while (!listing.empty() && listing.back() == '\n')
    listing.pop_back();
  const size_t start = listing.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  listing.erase(0, start);
  const size_t digits = listing.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos) return false;
  if (listing.size() < digits + 2 || listing[digits + 1] != ' ') return false;
  line = listing.substr(digits + 2);
  return true;
}

bool reference_umask(std::string text, mode_t& mask) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
    return false;
  mask = static_cast<mode_t>(std::stoul(text, nullptr, 8));
  return mask <= 0777;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  RecorderRequest request;
  const size_t taken = parse_recorder_request(input, request);
  size_t used = 0;
  const std::vector<std::string> fields = reference_fields(input, used);
  FUZZ_CHECK(taken == (fields.size() == 9 ? used : 0));
  if (taken != 0) {
    const std::string_view got[] = {request.sequence,  request.quiet,   request.history,
                                    request.q_history, request.secrets, request.config_home,
                                    request.home,      request.umask,   request.entry};
    for (size_t i = 0; i < 9; ++i) {
      FUZZ_CHECK(got[i] == fields[i]);
      // Each field is a C string where it ends: the environment takes it so.
      FUZZ_CHECK(got[i].data()[got[i].size()] == '\0');
    }
  }

  std::string_view line;
  std::string expected;
  const bool listed = line_of_listing(input, line);
  FUZZ_CHECK(listed == reference_listing(input, expected));
  if (listed) FUZZ_CHECK(line == expected);

  mode_t mask = 01000, expected_mask = 01000;
  const bool valid = parse_umask(input, mask);
  FUZZ_CHECK(valid == reference_umask(input, expected_mask));
  if (valid) FUZZ_CHECK(mask == expected_mask);

  // The reply: the header up to the first newline, then exactly the line and a NUL.
  const std::string sequence = taken != 0 ? std::string(request.sequence) : "1";
  if (sequence.find('\n') == std::string::npos && input.find('\0') == std::string::npos) {
    ByteBuffer reply{};
    append_reply(reply, sequence, '0', true, input);
    const std::string text(reply.data, reply.size);
    free(reply.data);
    FUZZ_CHECK(text == sequence + " 0 =\n" + input + '\0');
  }
  return 0;
}
