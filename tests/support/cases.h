// Case tables that the unit tests and the end-to-end tests both check, each at its own level.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support.h"

/// A value of `history` that q cannot use, and the line it then reports.
struct UnusableHistory {
  std::optional<std::string> value;  ///< nullopt: the variable is unset
  std::string err;
};

/// Every kind of unusable history; the FIFO and the folder they name are made in `dir`.
std::vector<UnusableHistory> unusable_histories(const TempDir& dir);

/// An edit input that ends before an edit line does, and what was shown until then.
struct EndOfEditInput {
  std::string label;
  std::string history;  ///< a single line for the cases a unit test can drive
  std::string input;
  std::string err;  ///< the commands shown, each on a line
};

/// Ends of the edit input at every stage of an edit line.
extern const std::vector<EndOfEditInput> kEndsOfEditInput;
