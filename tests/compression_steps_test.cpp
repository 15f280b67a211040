// What every long compression step owes its caller, whichever codec: it
// tells the sink it is still working, a slice at a time and only from the
// caller's thread; it holds every buffer under the body's budget and the
// coder's own state under the resources' one, and gives it all back; and it
// lets whatever a budget raises pass on. RepairMovie hands its resources on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "compression/compression.h"
#include "movie/movie_repair.h"
#include "platform/work_pool.h"
#include "tests/support/compression_samples.h"
#include "tests/support/counting_budget.h"
#include "tests/support/swf_testing.h"

namespace sorvane {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::BudgetRefused;
using testing::CountingBudget;
using testing::SampleKind;

// Copies bytes into buf, which keeps its budget (a move would take the
// temporary's, none).
void Fill(ByteBuffer& buf, std::span<const uint8_t> bytes) {
  const ByteBuffer source(bytes);
  buf = source;
}

// Counts StillWorking and notes any sink call from another thread than the
// one that made the log.
class PumpLog final : public LogSink {
 public:
  void AppendLog(std::string_view) override { Note(); }
  void UpdateProgress(int32_t) override { Note(); }
  void FinishProgress() override { Note(); }
  void StillWorking() override {
    Note();
    ++stillWorking;
  }
  int stillWorking = 0;
  bool otherThread = false;

 private:
  void Note() { otherThread |= std::this_thread::get_id() != owner_; }
  std::thread::id owner_ = std::this_thread::get_id();
};

// One long step: compresses or inflates buf in place, as the engine does.
struct Step {
  const char* name;
  Bytes input;  // what buf holds before the step
  std::function<void(ByteBuffer&, const CompressionContext&)> run;
};

constexpr int64_t kBody = int64_t{4} << 20;
constexpr int64_t kLzmaBody = int64_t{1} << 20;

std::vector<Step> Steps() {
  const Bytes plain = testing::SampleBody(kBody, SampleKind::kMixed);
  const Bytes lzmaPlain(plain.begin(), plain.begin() + kLzmaBody);
  ByteBuffer zlib(plain);
  CompressBuffer(zlib, zlib.Size());
  ByteBuffer lzma(lzmaPlain);
  CompressLzmaBuffer(lzma, lzma.Size());
  auto bytes = [](const ByteBuffer& b) { return Bytes(b.Data(), b.Data() + b.Size()); };
  return {
      {"ZlibCompress", plain, [](ByteBuffer& b, const CompressionContext& c) { CompressBuffer(b, b.Size(), c); }},
      {"ZlibInflate", bytes(zlib),
       [](ByteBuffer& b, const CompressionContext& c) { UncompressBuffer(b, b.Size(), kBody, c); }},
      {"LzmaCompress", lzmaPlain,
       [](ByteBuffer& b, const CompressionContext& c) { CompressLzmaBuffer(b, b.Size(), c); }},
      {"LzmaInflate", bytes(lzma),
       [](ByteBuffer& b, const CompressionContext& c) { UncompressLzmaBuffer(b, b.Size(), kLzmaBody, c); }},
  };
}

class CompressionSteps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { steps_ = new std::vector<Step>(Steps()); }
  static void TearDownTestSuite() {
    delete steps_;
    steps_ = nullptr;
  }
  static const std::vector<Step>& steps() { return *steps_; }

 private:
  static std::vector<Step>* steps_;
};
std::vector<Step>* CompressionSteps::steps_ = nullptr;

TEST_F(CompressionSteps, TellTheSinkAsTheyGoFromTheCallersThreadOnly) {
  WorkPool pool(4);
  for (const Step& step : steps()) {
    for (HelperThreads* helpers : {static_cast<HelperThreads*>(nullptr), static_cast<HelperThreads*>(&pool)}) {
      PumpLog log;
      ByteBuffer buf(step.input);
      step.run(buf, {&log, {nullptr, helpers}});
      const std::string what = std::string(step.name) + (helpers != nullptr ? " on helpers" : " alone");
      // At the least once for every MiB of body: never only at the end.
      EXPECT_GE(log.stillWorking, std::max(buf.Size(), static_cast<int32_t>(step.input.size())) >> 20) << what;
      EXPECT_FALSE(log.otherThread) << what;
    }
  }
}

TEST_F(CompressionSteps, HoldTheirBuffersUnderTheBodysBudgetAndGiveBackTheRest) {
  WorkPool pool(2);
  for (const Step& step : steps()) {
    for (HelperThreads* helpers : {static_cast<HelperThreads*>(nullptr), static_cast<HelperThreads*>(&pool)}) {
      const std::string what = std::string(step.name) + (helpers != nullptr ? " on helpers" : " alone");
      CountingBudget bodyBudget;
      CountingBudget coderBudget;
      ByteBuffer buf;
      buf.SetBudget(&bodyBudget);
      Fill(buf, step.input);
      const int64_t inputHeld = bodyBudget.held();
      step.run(buf, {nullptr, {&coderBudget, helpers}});
      EXPECT_EQ(buf.Budget(), &bodyBudget) << what;
      EXPECT_EQ(bodyBudget.held(), buf.Capacity()) << what;
      // The input and the whole output were held at once.
      EXPECT_GE(bodyBudget.peak(), inputHeld + buf.Size()) << what;
      // Besides them only a round of pieces, one for each thread that can
      // run: the pieces of the body are never all held together.
      const int width = helpers != nullptr ? helpers->Width() : 1;
      EXPECT_LE(bodyBudget.peak(), inputHeld + 2 * int64_t{buf.Size()} + (width + 1) * (kDeflateChunkSize + kDeflateChunkSize / 8) + (1 << 20))
          << what;
      EXPECT_EQ(coderBudget.held(), 0) << what;
      if (std::string(step.name).starts_with("Lzma")) {
        // The coder's dictionary at the least, held while it worked.
        EXPECT_GE(coderBudget.peak(), kLzmaBody / 2) << what;
      }
      if (std::string(step.name) == "ZlibCompress") {
        // A deflate stream's window and tables (256 KiB) for each thread
        // that deflates, held while they worked, and not one for each piece.
        EXPECT_GE(coderBudget.peak(), 256 << 10) << what;
        EXPECT_LE(coderBudget.peak(), (width + 1) * (300 << 10)) << what;
      }
    }
  }
}

TEST_F(CompressionSteps, LetWhateverABudgetRaisesPassOnAndHoldNothingAfter) {
  for (const Step& step : steps()) {
    // How many requests a whole step makes, then each of them refused in turn.
    int setup = 0;
    int requests = 0;
    {
      CountingBudget bodyBudget;
      ByteBuffer buf;
      buf.SetBudget(&bodyBudget);
      Fill(buf, step.input);
      setup = bodyBudget.requests();
      step.run(buf, {});
      requests = bodyBudget.requests();
    }
    ASSERT_GT(requests, setup) << step.name;
    for (int refuse = setup + 1; refuse <= requests; ++refuse) {
      CountingBudget bodyBudget(refuse);
      CountingBudget coderBudget;
      {
        ByteBuffer buf;
        buf.SetBudget(&bodyBudget);
        Fill(buf, step.input);
        EXPECT_THROW(step.run(buf, {nullptr, {&coderBudget, nullptr}}), BudgetRefused)
            << step.name << ", request " << refuse;
      }
      EXPECT_EQ(bodyBudget.held(), 0) << step.name << ", request " << refuse;
      EXPECT_EQ(coderBudget.held(), 0) << step.name << ", request " << refuse;
    }
    // The coders whose state is held: the first request for it refused.
    if (std::string(step.name) != "ZlibInflate") {
      CountingBudget coderBudget(1);
      ByteBuffer buf(step.input);
      EXPECT_THROW(step.run(buf, {nullptr, {&coderBudget, nullptr}}), BudgetRefused) << step.name;
      EXPECT_EQ(coderBudget.held(), 0) << step.name;
    }
  }
}

// Counts the rounds of work handed to the pool.
class CountingHelpers final : public HelperThreads {
 public:
  explicit CountingHelpers(HelperThreads& pool) : pool_(pool) {}
  void Run(size_t count, const std::function<void(size_t)>& task, const std::function<void()>& idle) override {
    ++runs;
    pool_.Run(count, task, idle);
  }
  int Width() const override { return pool_.Width(); }
  int runs = 0;

 private:
  HelperThreads& pool_;
};

TEST(RepairMovieResources, ALargeZlibMovieIsCompressedOnTheHelpersUnderItsBudget) {
  // A shape to repair first, so that every byte behind it moves, then
  // small tags and one of 3 MiB.
  std::vector<testing::Tag> tags = {{32, testing::Shape3Body({0xFF, 0x02, 0x00}, 2, {0xFF, 0x01, 0x00}, 1)}};
  const Bytes filler = testing::SampleBody(100000, SampleKind::kMixed);
  for (int i = 0; i < 60; ++i) {
    tags.push_back({9, Bytes(filler.begin() + i * 997, filler.begin() + i * 997 + 3000 + i)});
  }
  tags.push_back({9, testing::SampleBody(3 << 20, SampleKind::kMixed, 2)});
  tags.push_back({0, {}});
  const Bytes file = testing::MakeMovie(testing::PlainBody(tags), 'C');
  ASSERT_GT(testing::PlainBodyOf(file).size(), 3u * kDeflateChunkSize);

  NullLogSink quiet;
  const MovieRepairResult alone = RepairMovieBytes(file, quiet);

  WorkPool pool(3);
  CountingHelpers helpers(pool);
  CountingBudget budget;
  PumpLog log;
  ByteBuffer body;
  body.SetBudget(&budget);
  Fill(body, std::span<const uint8_t>(file).subspan(8));
  const MovieRepairResult result =
      RepairMovie(ByteBuffer(std::span<const uint8_t>(file).first(8)), std::move(body), log, {&budget, &helpers});
  ASSERT_EQ(result.outcome, MovieOutcome::kRepaired);
  EXPECT_EQ(result.FixCount, 2);
  EXPECT_GT(helpers.runs, 0);
  EXPECT_GT(log.stillWorking, 0);
  EXPECT_FALSE(log.otherThread);
  EXPECT_EQ(result.body, alone.body);
  EXPECT_EQ(budget.held(), result.body.Capacity());
}

}  // namespace
}  // namespace sorvane
