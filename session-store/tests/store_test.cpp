/*
 * Unit tests of SessionStore fed with hand-built session_log events rather than parsed lines. The
 * helpers below build each event kind with a fixed session, a default parent record and a chosen
 * timestamp, so each test states only what it varies. The tests cover elapsed_ms arithmetic, the
 * pending calls and their start order, which session is latest, how tool results and main-chain or
 * side-chain User events finish calls, how events fold into flow steps, and how assistant usage
 * adds to totals, per message id and past the 64-bit limit.
 */
#include "session_store/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "base/overloaded.hpp"

namespace orvik::session_store {
namespace {

using namespace std::chrono_literals;
namespace sl = session_log;
using base::overloaded;

const Uuid session_a = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000001");
const Uuid session_b = *Uuid::parse("bbbbbbbb-0000-4000-8000-000000000002");
const Uuid record = *Uuid::parse("cccccccc-0000-4000-8000-000000000003");
// t0 lies 24*365*55 hours after the clock's epoch; tests place events at offsets from it, some of
// them negative.
const Timestamp t0 = Timestamp{} + std::chrono::hours(24 * 365 * 55);

// Each event gets a fresh id from Uuid::new_v4 and the main chain; on_side_chain turns
// is_sidechain on afterwards.
SessionEvent event(sl::EventKind kind, Timestamp at = t0, std::optional<Uuid> parent = record,
                   Uuid session = session_a) {
  return SessionEvent{std::move(kind), Uuid::new_v4(), session, at, parent, false};
}
SessionEvent tool_use(std::string id, std::string name, Timestamp at = t0, std::optional<Uuid> parent = record) {
  return event(sl::ToolUse{std::move(id), std::move(name), nullptr}, at, parent);
}
// A result carries only the call id it answers and whether it failed; its parent is the default
// record.
SessionEvent tool_result(std::string id, bool is_error, Timestamp at) {
  return event(sl::ToolResult{std::move(id), "", std::nullopt, is_error}, at);
}
// `usage` of nullopt builds a reply without counts; `message_id` groups lines of one response.
SessionEvent assistant(std::optional<TokenUsage> usage, std::optional<std::string> message_id = std::nullopt) {
  return event(sl::Assistant{usage, "", std::move(message_id)});
}
SessionEvent user(Timestamp at = t0) { return event(sl::User{"hi"}, at); }
SessionEvent on_side_chain(SessionEvent e) {
  e.is_sidechain = true;
  return e;
}
SessionEvent thinking() { return event(sl::Thinking{"hmm", std::nullopt}); }

// Checks that exactly one session exists and hands back the latest one, which is then that
// session.
const Session& only_session(const SessionStore& store) {
  EXPECT_EQ(store.session_count(), 1u);
  return *store.latest();
}

// elapsed_ms(from, to) gives whole milliseconds: 250'900'000 ns truncates to 250 and 2'999'600 ns
// to 2, while any negative span, even -1 ns, gives 0.
TEST(ElapsedMs, TruncatesTowardZeroAndFloorsAtZero) {
  const struct {
    std::chrono::nanoseconds delta;
    std::uint64_t ms;
  } cases[] = {
      {250'900'000ns, 250}, {2'999'600ns, 2}, {400'000ns, 0}, {0ns, 0}, {-1'500'000ns, 0}, {-1ns, 0}, {30s, 30000},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsed_ms(t0, t0 + c.delta), c.ms) << c.delta.count();
  // The whole range of instants, end to end, without overflow.
  const Timestamp lowest{std::chrono::nanoseconds::min()}, highest{std::chrono::nanoseconds::max()};
  // Lowest to highest spans 2^64 - 1 nanoseconds, beyond what a signed 64-bit count holds, so the
  // expected result is that span as uint64 divided by 1'000'000.
  EXPECT_EQ(elapsed_ms(lowest, highest), std::numeric_limits<std::uint64_t>::max() / 1'000'000);
  EXPECT_EQ(elapsed_ms(highest, lowest), 0u);
  // From 0000-01-01 and from 1600-01-01 to 9999-12-31T23:59:59.999999999, beyond a nanosecond count's span.
  const Timestamp year_0 = Timestamp{} - 62167219200s, year_1600 = Timestamp{} - 11676096000s;
  const Timestamp last = Timestamp{} + 253402300799s + 999999999ns;
  // 62167219200 s + 253402300799 s = 315569519999 s, and the 999999999 ns truncate to 999 ms,
  // giving 315569519999999 ms; from 1600, 11676096000 s + 253402300799 s gives 265078396799999 ms
  // the same way.
  EXPECT_EQ(elapsed_ms(year_0, last), 315569519999999u);
  EXPECT_EQ(elapsed_ms(year_1600, last), 265078396799999u);
  // Reversed, the span is negative and floors at 0.
  EXPECT_EQ(elapsed_ms(last, year_0), 0u);
}

// Concatenates the names of the pending calls in the order newest_first visits them, so one string
// shows the whole order.
std::string newest_first(const Session& s) {
  std::string names;
  s.pending.newest_first([&](const ToolCall& call) {
    EXPECT_EQ(&call, &s.pending.at(call.id));  // the session's own call, also in a copy
    names += call.name;
    return true;
  });
  return names;
}

// Calls started at 3 s, 1 s and 2 s, ingested in another order, must come out newest start first:
// A, C, B.
TEST(PendingCalls, KeepStartOrderThroughEveryChange) {
  auto store = SessionStore::make();
  store.ingest(tool_use("a", "A", t0 + 3s));
  store.ingest(tool_use("b", "B", t0 + 1s));
  store.ingest(tool_use("c", "C", t0 + 2s));
  EXPECT_EQ(newest_first(only_session(store)), "ACB");
  store.ingest(tool_use("b", "D", t0 + 5s));  // takes b's place and its own start
  // Reusing pending id b replaces B by D with D's later start of 5 s, so D moves to the front.
  EXPECT_EQ(newest_first(only_session(store)), "DAC");
  store.ingest(tool_result("a", false, t0 + 6s));
  EXPECT_EQ(newest_first(only_session(store)), "DC");
  const Session copy = only_session(store);
  store.ingest(tool_result("c", false, t0 + 6s));
  // The copy taken before c's result still lists C, while the store's session no longer does.
  EXPECT_EQ(newest_first(copy), "DC");
  EXPECT_EQ(newest_first(only_session(store)), "D");
  // A main-chain User event finishes whatever is still pending.
  store.ingest(user(t0 + 7s));
  EXPECT_EQ(newest_first(only_session(store)), "");
  EXPECT_TRUE(only_session(store).pending.empty());
}

TEST(SessionStore, EmptyStoreHasNoLatest) {
  auto store = SessionStore::make();
  EXPECT_EQ(store.latest(), nullptr);
  EXPECT_EQ(store.session_count(), 0u);
}

// Latest follows `order`, the order sessions were first seen, not which one got the last event:
// session_a gets three more events and still is not latest.
TEST(SessionStore, LatestIsTheSessionFirstSeenLast) {
  auto store = SessionStore::make();
  store.ingest(event(sl::User{"a"}, t0, record, session_a));
  ASSERT_NE(store.latest(), nullptr);
  EXPECT_EQ(store.latest()->event_count, 1u);
  store.ingest(event(sl::User{"b"}, t0, record, session_b));
  for (int i = 0; i < 3; ++i) store.ingest(event(sl::User{"a"}, t0, record, session_a));
  EXPECT_EQ(store.session_count(), 2u);
  EXPECT_EQ(store.order, (std::vector<Uuid>{session_a, session_b}));
  EXPECT_EQ(store.latest(), &store.sessions.at(session_b));
  EXPECT_EQ(store.sessions.at(session_a).event_count, 4u);
}

// The result comes 250'900 us after the use, which truncates to 250 ms; is_error only picks Error
// over Ok.
TEST(Session, ToolResultFinishesItsCallWithItsDuration) {
  for (bool is_error : {false, true}) {
    auto store = SessionStore::make();
    store.ingest(tool_use("t1", "Bash"));
    store.ingest(tool_result("t1", is_error, t0 + 250'900us));
    const auto& s = only_session(store);
    EXPECT_TRUE(s.pending.empty());
    ASSERT_EQ(s.tool_calls.size(), 1u);
    EXPECT_EQ(s.tool_calls[0].id, "t1");
    EXPECT_EQ(s.tool_calls[0].name, "Bash");
    EXPECT_EQ(s.tool_calls[0].parent_id, record);
    EXPECT_EQ(s.tool_calls[0].status, is_error ? ToolStatus{Error{250}} : ToolStatus{Ok{250}});
  }
}

// A result stamped 5 s before its use gives a duration of 0. A result for an unknown id counts as
// an event but makes no call and no flow step, so the flow stays one Tools step.
TEST(Session, ResultBeforeItsUseGivesZeroAndUnknownResultOnlyCounts) {
  auto store = SessionStore::make();
  store.ingest(tool_use("t1", "Read", t0));
  store.ingest(tool_result("t1", false, t0 - 5s));
  store.ingest(tool_result("nope", true, t0));
  const auto& s = only_session(store);
  EXPECT_EQ(s.event_count, 3u);
  ASSERT_EQ(s.tool_calls.size(), 1u);
  EXPECT_EQ(s.tool_calls[0].status, ToolStatus{Ok{0}});
  EXPECT_EQ(s.flow.size(), 1u);
}

// A second use of a still-pending id replaces the first call: one pending entry, with the new
// name, parent and start. The flow keeps both names in one Tools step.
TEST(Session, SecondUseOfAPendingIdDisplacesTheFirst) {
  auto store = SessionStore::make();
  const auto other_parent = Uuid::new_v4();
  store.ingest(tool_use("t1", "Read", t0));
  store.ingest(tool_use("t1", "Write", t0 + 1s, other_parent));
  const auto& s = only_session(store);
  ASSERT_EQ(s.pending.size(), 1u);
  const auto& call = s.pending.at("t1");
  EXPECT_EQ(call.name, "Write");
  EXPECT_EQ(call.parent_id, other_parent);
  EXPECT_EQ(call.status, ToolStatus{Running{t0 + 1s}});
  EXPECT_EQ(s.flow, (std::vector<Step>{step::Tools{{"Read", "Write"}}}));
  // The duration runs from the replacing use at 1 s to the result at 3 s: 2000 ms.
  store.ingest(tool_result("t1", false, t0 + 3s));
  ASSERT_EQ(s.tool_calls.size(), 1u);
  EXPECT_EQ(s.tool_calls[0].status, ToolStatus{Ok{2000}});
  // The same id used again after it finished starts a new call.
  store.ingest(tool_use("t1", "Read", t0 + 4s));
  store.ingest(tool_result("t1", true, t0 + 5s));
  EXPECT_EQ(s.tool_calls.size(), 2u);
}

// Consecutive tool uses share one Tools step only when the later use has a parent (the helpers
// default to `record`); results do not split a step, while thinking, assistant and user steps do,
// and repeats of one of those kinds collapse into a single step.
TEST(Session, ToolStepsMergeOnlyWhenTheUseHasAParent) {
  const struct {
    const char* name;
    std::vector<SessionEvent> events;
    std::vector<Step> flow;
  } cases[] = {
      {"two with parents", {tool_use("a", "Read"), tool_use("b", "Grep", t0, Uuid::new_v4())},
       {step::Tools{{"Read", "Grep"}}}},
      {"same tool twice", {tool_use("a", "Bash"), tool_use("b", "Bash")}, {step::Tools{{"Bash", "Bash"}}}},
      {"a result does not split", {tool_use("a", "Read"), tool_result("a", false, t0), tool_use("b", "Grep")},
       {step::Tools{{"Read", "Grep"}}}},
      {"second without parent", {tool_use("a", "Read"), tool_use("b", "Grep", t0, std::nullopt)},
       {step::Tools{{"Read"}}, step::Tools{{"Grep"}}}},
      {"thinking splits", {tool_use("a", "Read"), thinking(), tool_use("b", "Grep")},
       {step::Tools{{"Read"}}, step::Thinking{}, step::Tools{{"Grep"}}}},
      {"assistant splits", {tool_use("a", "Read"), assistant(std::nullopt), tool_use("b", "Grep")},
       {step::Tools{{"Read"}}, step::Assistant{}, step::Tools{{"Grep"}}}},
      {"user splits", {tool_use("a", "Read"), user(), tool_use("b", "Grep")},
       {step::Tools{{"Read"}}, step::User{}, step::Tools{{"Grep"}}}},
      {"repeats of one kind collapse",
       {user(), user(), thinking(), thinking(), assistant(std::nullopt), assistant(TokenUsage{1, 2, 3, 4}), user()},
       {step::User{}, step::Thinking{}, step::Assistant{}, step::User{}}},
  };
  // A fresh store for each case, so no flow carries over; every event counts whatever step it
  // makes.
  for (const auto& c : cases) {
    auto store = SessionStore::make();
    for (const auto& e : c.events) store.ingest(e);
    EXPECT_EQ(store.latest()->flow, c.flow) << c.name;
    EXPECT_EQ(store.latest()->event_count, c.events.size()) << c.name;
  }
}

// A main-chain User event at 3 s finishes the calls started at 0, 1 and 2 s as Ok with 3000, 2000
// and 1000 ms, and leaves the session awaiting a reply.
TEST(Session, UserClosesEveryPendingCallAsOk) {
  auto store = SessionStore::make();
  store.ingest(tool_use("a", "Read", t0));
  store.ingest(tool_use("b", "Grep", t0 + 1s));
  store.ingest(tool_use("c", "Bash", t0 + 2s));
  EXPECT_EQ(store.latest()->running_tools().size(), 3u);
  store.ingest(user(t0 + 3s));
  const auto& s = only_session(store);
  EXPECT_TRUE(s.pending.empty());
  EXPECT_TRUE(s.running_tools().empty());
  EXPECT_TRUE(s.awaiting_reply);
  ASSERT_EQ(s.tool_calls.size(), 3u);
  std::map<std::string, ToolStatus> statuses;
  for (const auto& call : s.tool_calls) statuses.emplace(call.id, call.status);
  EXPECT_EQ(statuses.at("a"), ToolStatus{Ok{3000}});
  EXPECT_EQ(statuses.at("b"), ToolStatus{Ok{2000}});
  EXPECT_EQ(statuses.at("c"), ToolStatus{Ok{1000}});
}

// A subagent's prompt is a User event on the side chain of its parent's session: it must not finish the
// call that started the subagent, while a person's prompt on the main chain still ends every call.
TEST(Session, OnlyAMainChainUserEventClosesPendingCalls) {
  const struct {
    const char* name;
    std::vector<SessionEvent> events;
    std::vector<std::string> finished;  // ✓ or ✗ and the duration, sorted: one User event closes calls in no set order
    std::size_t pending;
  } cases[] = {
      {"side-chain prompt, then the error result",
       {tool_use("task", "Task", t0), on_side_chain(user(t0 + 300ms)), tool_result("task", true, t0 + 60s)},
       {"✗60000"},
       0},
      {"side-chain prompt, no result yet", {tool_use("task", "Task", t0), on_side_chain(user(t0 + 300ms))}, {}, 1},
      {"main-chain prompt in the middle",
       {tool_use("task", "Task", t0), on_side_chain(user(t0 + 300ms)), user(t0 + 20s),
        tool_result("task", true, t0 + 60s)},
       {"✓20000"},
       0},
      {"main-chain prompt ends side-chain calls too",
       {tool_use("task", "Task", t0), on_side_chain(user(t0 + 300ms)), on_side_chain(tool_use("sub", "Read", t0 + 1s)),
        user(t0 + 5s)},
       {"✓4000", "✓5000"},
       0},
      {"a side-chain result closes its call",
       {on_side_chain(tool_use("sub", "Read", t0)), on_side_chain(tool_result("sub", false, t0 + 2s))},
       {"✓2000"},
       0},
  };
  // A fresh store for each case; a later result for a call a prompt already finished finds nothing
  // pending and adds no call.
  for (const auto& c : cases) {
    auto store = SessionStore::make();
    for (const auto& e : c.events) store.ingest(e);
    const Session& s = only_session(store);
    std::vector<std::string> finished;
    for (const auto& call : s.tool_calls) {
      // Finished calls should be Ok or Error; a Running one would show as "running" and fail the
      // comparison.
      std::visit(overloaded{[&](const Ok& ok) { finished.push_back("✓" + std::to_string(ok.duration_ms)); },
                            [&](const Error& e) { finished.push_back("✗" + std::to_string(e.duration_ms)); },
                            [&](const Running&) { finished.push_back("running"); }},
                 call.status);
    }
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, c.finished) << c.name;
    EXPECT_EQ(s.pending.size(), c.pending) << c.name;
    EXPECT_EQ(s.event_count, c.events.size()) << c.name;
  }
}

// A side-chain prompt still sets awaiting_reply and adds a User step, while the Task call keeps
// running from its start at t0.
TEST(Session, SideChainPromptStillAwaitsAReplyAndAddsItsStep) {
  auto store = SessionStore::make();
  store.ingest(tool_use("task", "Task", t0));
  store.ingest(on_side_chain(user(t0 + 300ms)));
  const Session& s = only_session(store);
  EXPECT_TRUE(s.awaiting_reply);
  EXPECT_EQ(s.flow, (std::vector<Step>{step::Tools{{"Task"}}, step::User{}}));
  EXPECT_EQ(s.pending.at("task").status, ToolStatus{Running{t0}});
}

// A reply without usage clears awaiting_reply but leaves last_usage and totals as they were; both
// replies fold into one Assistant step.
TEST(Session, AssistantUsageAndAwaitingReply) {
  auto store = SessionStore::make();
  store.ingest(user());
  EXPECT_TRUE(store.latest()->awaiting_reply);
  store.ingest(assistant(TokenUsage{10, 20, 30, 40}));
  store.ingest(assistant(std::nullopt));
  const auto& s = only_session(store);
  EXPECT_FALSE(s.awaiting_reply);
  EXPECT_EQ(s.last_usage, (TokenUsage{10, 20, 30, 40}));
  EXPECT_EQ(s.totals, (TokenUsage{10, 20, 30, 40}));
  store.ingest(assistant(TokenUsage{1, 1, 1, 1}));
  EXPECT_EQ(s.totals, (TokenUsage{11, 21, 31, 41}));
  EXPECT_EQ(s.last_usage, (TokenUsage{1, 1, 1, 1}));
  EXPECT_EQ(s.flow, (std::vector<Step>{step::User{}, step::Assistant{}}));
}

// Totals add modulo 2^64: max + 2 gives 1 and (max - 1) + 2 gives 0, while 0 and 5 are unchanged.
TEST(Session, TotalsWrapAround) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  auto store = SessionStore::make();
  store.ingest(assistant(TokenUsage{max, max - 1, 0, 5}));
  store.ingest(assistant(TokenUsage{2, 2, 0, 0}));
  EXPECT_EQ(store.latest()->totals, (TokenUsage{1, 0, 0, 5}));
}

// msg_1 counts once with its last usage {100, 9, 1000, 50}; msg_2 adds {7, 3, 0, 0} and the
// id-less reply {1, 1, 1, 1}, giving {108, 13, 1001, 51}.
TEST(Session, OneResponseOverSeveralLinesCountsOnceWithItsLastUsage) {
  auto store = SessionStore::make();
  store.ingest(assistant(TokenUsage{100, 1, 1000, 50}, "msg_1"));
  store.ingest(assistant(TokenUsage{100, 5, 1000, 50}, "msg_1"));
  store.ingest(assistant(TokenUsage{100, 9, 1000, 50}, "msg_1"));
  EXPECT_EQ(store.latest()->totals, (TokenUsage{100, 9, 1000, 50}));
  store.ingest(assistant(TokenUsage{7, 3, 0, 0}, "msg_2"));
  store.ingest(assistant(TokenUsage{1, 1, 1, 1}));
  const auto& s = only_session(store);
  EXPECT_EQ(s.totals, (TokenUsage{108, 13, 1001, 51}));
  EXPECT_EQ(s.last_usage, (TokenUsage{1, 1, 1, 1}));
}

// A side-chain event still adds to event_count.
TEST(Session, SidechainEventsCountLikeAnyOther) {
  auto store = SessionStore::make();
  auto e = user();
  e.is_sidechain = true;
  store.ingest(e);
  EXPECT_EQ(only_session(store).event_count, 1u);
}

}  // namespace
}  // namespace orvik::session_store
