// Every input a fuzzer ever found a problem with, kept in tests/regression/,
// and the crafted fuzzing seeds: each must keep every repair property.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/repair_properties.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// Called while the suite is instantiated, before any test runs; directory_iterator throws if the
// folder is missing.
std::vector<fs::path> RegressionInputs() {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(fs::path(SORVANE_SOURCE_DIR) / "tests" / "regression")) {
    // Looks only at the folder's own level, so a file in a subfolder or with another extension
    // gives no test.
    if (entry.is_regular_file() && entry.path().extension() == ".bin") inputs.push_back(entry.path());
  }
  // The iterator's order is unspecified; sorting keeps the tests in the same order on every run.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

class Regression : public ::testing::TestWithParam<fs::path> {};

TEST_P(Regression, KeepsEveryRepairProperty) {
  const testing::Bytes input = testing::ReadFile(GetParam());
  // The result is compared as text, so a failure prints what the check returned, then the input's
  // name.
  EXPECT_EQ(testing::CheckRepairProperties(input), "") << GetParam().filename();
}

TEST_P(Regression, KeepsEveryRepairPropertyInTheDeepMode) {
  const testing::Bytes input = testing::ReadFile(GetParam());
  EXPECT_EQ(testing::CheckRepairProperties(input, RepairMode::kDeep), "") << GetParam().filename();
}

TEST_P(Regression, TheDefaultIsTheDeepRepairTakenAtTheHeads) {
  const testing::Bytes input = testing::ReadFile(GetParam());
  EXPECT_EQ(testing::CheckNeverWorse(input), "") << GetParam().filename();
}

INSTANTIATE_TEST_SUITE_P(Found, Regression, ::testing::ValuesIn(RegressionInputs()),
                         [](const auto& info) {
                           // GoogleTest wants unique names of letters, digits and underscores:
                           // "a-b.bin" becomes "a_b", so "a_b.bin" beside it would clash.
                           std::string name = info.param.stem().string();
                           for (char& c : name) {
                             // Without the cast, a negative char would be undefined behaviour in
                             // isalnum.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace sorvane
