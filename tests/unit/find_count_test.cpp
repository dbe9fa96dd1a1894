#include "core/find_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qv {
namespace {

constexpr unsigned kMore = 0xffffffffu;  // what the engine reports past its limit

// One request and the engine's answer to it (nullopt: nothing found).
struct Turn {
  FindStep step;
  std::optional<unsigned> count;
};

std::string run(const std::vector<Turn>& turns) {
  FindCount count;
  for (const auto& t : turns) {
    count.asked(t.step);
    if (t.count)
      count.found(*t.count);
    else
      count.not_found();
  }
  return count.text();
}

TEST(FindCount, FollowsTheEnginesSteps) {
  using S = FindStep;
  struct Case {
    std::vector<Turn> turns;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{{S::kNew, 12}}, "第 1 / 12 项"},
      {{{S::kNew, std::nullopt}}, "无匹配"},
      // The engine counts on a new search only: its answer to a step says 1.
      {{{S::kNew, 12}, {S::kNext, 1}, {S::kNext, 1}}, "第 3 / 12 项"},
      {{{S::kNew, 3}, {S::kNext, 1}, {S::kNext, 1}, {S::kNext, 1}}, "第 1 / 3 项"},  // wraps
      {{{S::kNew, 12}, {S::kPrevious, 1}}, "第 12 / 12 项"},                         // wraps back
      {{{S::kNew, 12}, {S::kNext, 1}, {S::kPrevious, 1}}, "第 1 / 12 项"},
      {{{S::kNew, 1}, {S::kNext, 1}}, "第 1 / 1 项"},
      // Typing on: every change is a new search from the top.
      {{{S::kNew, 12}, {S::kNext, 1}, {S::kNew, 4}}, "第 1 / 4 项"},
      {{{S::kNew, 12}, {S::kNew, std::nullopt}}, "无匹配"},
      // Past the engine's limit: the number stops being known after wrapping backwards.
      {{{S::kNew, kMore}, {S::kNext, 1}}, "第 2 / 9999+ 项"},
      {{{S::kNew, kMore}, {S::kPrevious, 1}}, "共 9999+ 项"},
      {{{S::kNew, kMore}, {S::kPrevious, 1}, {S::kNext, 1}}, "共 9999+ 项"},
      {{{S::kNew, 9999}, {S::kPrevious, 1}}, "第 9999 / 9999 项"},
  };
  for (const auto& c : cases) {
    std::string steps;
    for (const auto& t : c.turns) steps += std::to_string(static_cast<int>(t.step)) + " ";
    EXPECT_EQ(run(c.turns), c.text) << "steps " << steps;
  }
}

TEST(FindCount, AnswersArriveLaterAndInOrder) {
  FindCount count;
  // Three keystrokes sent before the first answer comes back.
  count.asked(FindStep::kNew);
  count.asked(FindStep::kNew);
  count.asked(FindStep::kNext);
  count.found(20);
  EXPECT_EQ(count.text(), "第 1 / 20 项");
  count.found(12);
  EXPECT_EQ(count.text(), "第 1 / 12 项");
  count.found(1);
  EXPECT_EQ(count.text(), "第 2 / 12 项");
  // An answer nobody waits for changes nothing.
  count.found(3);
  count.not_found();
  EXPECT_EQ(count.text(), "第 2 / 12 项");
}

TEST(FindCount, ClearingIgnoresAnswersStillOnTheirWay) {
  FindCount count;
  count.asked(FindStep::kNew);
  count.asked(FindStep::kNext);
  count.clear();  // the strip closed
  EXPECT_EQ(count.text(), "");
  count.found(12);
  count.found(12);
  EXPECT_EQ(count.text(), "");
  // The next search after the late answers counts from its own answer.
  count.asked(FindStep::kNew);
  count.found(7);
  EXPECT_EQ(count.text(), "第 1 / 7 项");
}

TEST(FindCount, LostPlaceLastsUntilTheNextNewSearch) {
  FindCount count;
  EXPECT_FALSE(count.has_match());
  count.asked(FindStep::kNew);
  count.found(12);
  EXPECT_TRUE(count.has_match());
  EXPECT_FALSE(count.place_lost());
  count.lost_place();
  EXPECT_TRUE(count.place_lost());
  count.asked(FindStep::kNew);
  EXPECT_FALSE(count.place_lost());
  count.not_found();
  EXPECT_FALSE(count.has_match());
  count.lost_place();
  count.clear();
  EXPECT_FALSE(count.place_lost());
}

}  // namespace
}  // namespace qv
