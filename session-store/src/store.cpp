/*
 * Keeps per-session state built from log events: each ingested event finds or creates its session
 * by id and is applied to it. A tool use stores a Running call in PendingCalls and adds a Tools
 * step; a matching result moves the call to the finished list as Ok or Error with its duration,
 * and a main-chain user turn finishes every pending call as Ok. Assistant usage is added to the
 * totals, counting a repeated message id once. PendingCalls pairs a hash map by id with a set
 * ordered by start time that points into the map's nodes.
 */
#include "session_store/store.hpp"

#include <chrono>
#include <limits>

#include "base/overloaded.hpp"

namespace orvik::session_store {
namespace {

using base::overloaded;

TokenUsage plus(TokenUsage a, TokenUsage b) {
  return {a.input + b.input, a.output + b.output, a.cache_read + b.cache_read, a.cache_creation + b.cache_creation};
}

// Used only to back out usage that was added earlier for the same message, so each field of b is
// already part of a.
TokenUsage minus(TokenUsage a, TokenUsage b) {
  return {a.input - b.input, a.output - b.output, a.cache_read - b.cache_read, a.cache_creation - b.cache_creation};
}

}  // namespace

std::uint64_t elapsed_ms(Timestamp start, Timestamp end) {
  if (end <= start) return 0;
  // Unsigned and as wide as the count, so instants at the two ends of the range cannot overflow the difference.
  __extension__ using Wide = unsigned __int128;
  // The count is divided by one million to give milliseconds, so a tick is a nanosecond: 2'500'000
  // ticks apart gives 2.
  const Wide ms = (static_cast<Wide>(end.time_since_epoch().count()) -
                   static_cast<Wide>(start.time_since_epoch().count())) / 1'000'000;
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  // A difference too large for 64 bits saturates instead of wrapping.
  return ms > most ? most : static_cast<std::uint64_t>(ms);
}

PendingCalls::PendingCalls(const PendingCalls& other) : calls_(other.calls_) {
  // The set is rebuilt to point at this object's own nodes; copying other's pointers would leave
  // them pointing into other.
  for (const auto& [id, call] : calls_) by_start_.emplace(std::get<Running>(call.status).started_at, &call);
}

PendingCalls& PendingCalls::operator=(const PendingCalls& other) {
  // Builds a full copy first, then moves it in, so the set and the map are replaced together.
  if (this != &other) *this = PendingCalls(other);
  return *this;
}

void PendingCalls::insert_or_assign(ToolCall call) {
  const Timestamp start = std::get<Running>(call.status).started_at;
  auto [entry, fresh] = calls_.try_emplace(call.id);
  // The set key holds the old start and the node's address, so the old entry is erased before the
  // call it describes is overwritten.
  if (!fresh) by_start_.erase({std::get<Running>(entry->second.status).started_at, &entry->second});
  entry->second = std::move(call);
  by_start_.emplace(start, &entry->second);
}

std::optional<ToolCall> PendingCalls::take(const std::string& id) {
  auto found = calls_.find(id);
  if (found == calls_.end()) return std::nullopt;
  // The set entry is erased while the node still holds its start and address, since both form the
  // key.
  by_start_.erase({std::get<Running>(found->second.status).started_at, &found->second});
  ToolCall call = std::move(found->second);
  calls_.erase(found);
  return call;
}

std::vector<ToolCall> PendingCalls::take_all() {
  std::vector<ToolCall> out;
  out.reserve(calls_.size());
  for (auto& [id, call] : calls_) out.push_back(std::move(call));
  // The set is cleared with the map, or it would point at freed nodes.
  calls_.clear();
  by_start_.clear();
  return out;
}

void Session::apply(const SessionEvent& event) {
  ++event_count;
  std::visit(
      overloaded{
          [&](const session_log::ToolUse& use) {
            pending.insert_or_assign(ToolCall{use.tool_use_id, use.name, Running{event.timestamp}, event.parent_id});
            // A use with a parent id joins the last step if that is a Tools step; any other use
            // starts a new one. Two such uses in a row give one Tools step with both names.
            auto* tools = flow.empty() ? nullptr : std::get_if<step::Tools>(&flow.back());
            if (tools && event.parent_id) {
              tools->names.push_back(use.name);
            } else {
              flow.emplace_back(step::Tools{{use.name}});
            }
          },
          [&](const session_log::ToolResult& result) {
            auto taken = pending.take(result.tool_use_id);
            // A result whose id is not pending, such as a repeat or one for a call already closed,
            // is ignored.
            if (!taken) return;
            ToolCall call = std::move(*taken);
            const auto ms = elapsed_ms(std::get<Running>(call.status).started_at, event.timestamp);
            call.status = result.is_error ? ToolStatus{Error{ms}} : ToolStatus{Ok{ms}};
            tool_calls.push_back(std::move(call));
          },
          [&](const session_log::Assistant& assistant) {
            if (assistant.usage) {
              if (assistant.message_id) {
                // Without a message id the usage is always added. With one, a repeat subtracts the
                // stored amount first: 10 input, then 15 for the same id, leaves 15 in the totals,
                // not 25.
                auto [entry, fresh] = usage_by_message.try_emplace(*assistant.message_id, *assistant.usage);
                if (!fresh) {
                  totals = minus(totals, entry->second);
                  entry->second = *assistant.usage;
                }
              }
              totals = plus(totals, *assistant.usage);
              last_usage = assistant.usage;
            }
            awaiting_reply = false;
            push_step(step::Assistant{});
          },
          [&](const session_log::User&) {
            // A subagent's prompt arrives on its side chain while the parent's call that started it still
            // runs; only a person's turn on the main chain ends the calls.
            if (!event.is_sidechain) {
              for (ToolCall& call : pending.take_all()) {
                call.status = Ok{elapsed_ms(std::get<Running>(call.status).started_at, event.timestamp)};
                tool_calls.push_back(std::move(call));
              }
            }
            awaiting_reply = true;
            push_step(step::User{});
          },
          [&](const session_log::Thinking&) { push_step(step::Thinking{}); },
          [&](const session_log::Heartbeat&) {},
      },
      event.kind);
}

void Session::push_step(Step step) {
  // Repeated User, Thinking or Assistant steps collapse into one; Tools steps merge only when
  // their name lists are equal.
  if (!flow.empty() && flow.back() == step) return;
  flow.push_back(std::move(step));
}

std::vector<const ToolCall*> Session::running_tools() const {
  std::vector<const ToolCall*> out;
  out.reserve(pending.size());
  for (const auto& [key, call] : pending) out.push_back(&call);
  return out;
}

void SessionStore::ingest(const SessionEvent& event) {
  // A new session id is appended to order on first sight only, which is what latest relies on.
  auto [entry, fresh] = sessions.try_emplace(event.session_id);
  if (fresh) order.push_back(event.session_id);
  entry->second.apply(event);
}

const Session* SessionStore::latest() const {
  if (order.empty()) return nullptr;
  // Every id in order was added with its session and sessions are never erased here, so at cannot
  // throw.
  return &sessions.at(order.back());
}

}  // namespace orvik::session_store
