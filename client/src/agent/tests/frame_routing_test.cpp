/*
 * Plays scripted sequences of relay inputs and local stream ends against a real StreamTable and
 * checks which action route_input chooses for each input. The Driver stands in for the session: it
 * asks for an action, applies it to its table and returns a short text that the test compares with
 * the step's expectation. The table carries over from step to step, so the order within a case
 * matters, while each case starts with a fresh Driver. Streams are named by the number of their
 * open rather than by id, because several cases reuse an id.
 */
#include "agent/frame_routing.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/bounded_channel.hpp"

namespace varnolink {
namespace {

// One step of a case: an input from the relay, or a stream task removing its own entry (as
// it does when its local service ends) identified by the number of the open that made it.
struct Step {
    // Empty for a local end; the test picks the kind of step by this alone.
    std::optional<RelayInput> input;
    // Index into Driver::opens_, counted from 0 within the case; -1 in steps that carry an input.
    int local_end_of_open = -1;
    // What the step must yield, as describe() writes it; empty for a local end.
    std::string expect;
};

Frame open_frame(std::uint64_t id, TunnelProtocol protocol = TunnelProtocol::Http) {
    return Frame{Frame::StreamOpen{id, StreamOpenPayload{"tun-1", "10.0.0.1", protocol}}};
}
Frame data_frame(std::uint64_t id, const char* text) {
    return Frame{Frame::StreamData{id, Bytes::from_string(text)}};
}
Frame close_frame(std::uint64_t id) {
    return Frame{Frame::StreamClose{id}};
}

// A relay input is either an error or an optional frame, hence the double wrapping; an empty
// optional stands for the relay closing.
Step relay(Frame frame, std::string expect) {
    return Step{RelayInput(std::optional<Frame>(std::move(frame))), -1, std::move(expect)};
}
// For the inputs that carry no frame: the relay closing and errors.
Step relay_input(RelayInput input, std::string expect) {
    return Step{std::move(input), -1, std::move(expect)};
}
Step local_end(int open_number) {
    return Step{std::nullopt, open_number, {}};
}

// Carries actions out on a real table the way the session does, and names each action by
// its effect: which queue (by the number of the open that made it) got a chunk.
class Driver {
public:
    std::string step(RelayInput input) {
        // The guards here are built without the table's lock, merely to satisfy the signatures;
        // the driver runs on one thread, so nothing competes for the table.
        RouteAction action = route_input(std::move(input), table_, AsyncRwLock::ReadGuard{});
        if (auto* open = std::get_if<route::OpenStream>(&action)) {
            // Four places are plenty, since a delivered chunk is taken out again within the same
            // step.
            auto queue = make_bounded_channel<Bytes>(4);
            const std::uint64_t generation =
                table_.insert(AsyncRwLock::WriteGuard{}, open->stream_id, std::move(queue.first));
            // The receiver stays here even after its stream is closed or replaced. That keeps the
            // open numbers stable and lets a chunk sent to an outdated queue be noticed.
            opens_.push_back({open->stream_id, generation, std::move(queue.second)});
            return "open " + std::to_string(open->stream_id) + " " +
                   std::string(json_name(open->protocol)) + " #" +
                   std::to_string(opens_.size() - 1);
        }
        if (auto* deliver = std::get_if<route::DeliverChunk>(&action)) {
            EXPECT_TRUE(deliver->queue->try_send(deliver->data));
            // Earlier deliveries were drained in their own steps, so the first chunk found is the
            // one just sent, and its index tells which open received it.
            for (std::size_t i = 0; i < opens_.size(); ++i) {
                std::optional<Bytes> got = opens_[i].queue.try_recv();
                if (got) return "deliver " + std::string(got->view()) + " #" + std::to_string(i);
            }
            return "deliver to no open queue";
        }
        if (auto* close = std::get_if<route::CloseStream>(&action)) {
            // The erase must find an entry: a close for an unknown id has to come out as Ignore,
            // not as CloseStream.
            EXPECT_TRUE(table_.erase(AsyncRwLock::WriteGuard{}, close->stream_id));
            return "close " + std::to_string(close->stream_id);
        }
        if (std::holds_alternative<route::QueuePong>(action)) return "pong";
        if (std::holds_alternative<route::Ignore>(action)) return "ignore";
        // The last alternative left; std::get throws if the action is something else.
        const auto& end = std::get<route::EndSession>(action);
        switch (end.why) {
            case SessionEnd::RelayClosed: return "end: relay closed";
            case SessionEnd::ReceiveError: return "end: " + end.error;
            default: return "end: other";
        }
    }

    void local_end(int open_number) {
        // at() throws when a case names an open that has not happened yet.
        const Open& open = opens_.at(static_cast<std::size_t>(open_number));
        // The result is dropped on purpose, as finding a newer entry or none is a valid outcome
        // that the following steps check.
        table_.erase_if_current(AsyncRwLock::WriteGuard{}, open.stream_id, open.generation);
    }

private:
    // What a stream task would know about its own entry, plus the receiving end that shows what
    // was delivered.
    struct Open {
        std::uint64_t stream_id;
        std::uint64_t generation;
        ChannelReceiver<Bytes> queue;
    };
    StreamTable table_;
    std::vector<Open> opens_;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// In "an id reused after its close", id 5 is opened as generation 0, closed, and opened again as
// generation 1. local_end(0) then finds generation 1 under id 5 and removes nothing, so "again"
// still reaches queue #1.
std::vector<Case> cases() {
    ControlMessage heartbeat{ControlMessage::Heartbeat{42}};
    // Even this message is expected to be ignored; in these cases only an empty read or an error
    // ends the session.
    ControlMessage closed{ControlMessage::TunnelClosed{"tun-1", "bye"}};
    return {
        {"a stream's life",
         {relay(open_frame(7), "open 7 http #0"), relay(data_frame(7, "GET"), "deliver GET #0"),
          relay(close_frame(7), "close 7"), relay(data_frame(7, "late"), "ignore"),
          relay(close_frame(7), "ignore")}},
        {"protocol from the frame", {relay(open_frame(3, TunnelProtocol::Tcp), "open 3 tcp #0")}},
        {"unknown ids",
         {relay(data_frame(9, "x"), "ignore"), relay(close_frame(9), "ignore"),
          relay(open_frame(1), "open 1 http #0"), relay(data_frame(2, "x"), "ignore")}},
        {"streams apart",
         {relay(open_frame(1), "open 1 http #0"), relay(open_frame(2), "open 2 http #1"),
          relay(data_frame(2, "b"), "deliver b #1"), relay(data_frame(1, "a"), "deliver a #0")}},
        {"an id reopened while live replaces the entry",
         {relay(open_frame(5), "open 5 http #0"), relay(open_frame(5), "open 5 http #1"),
          relay(data_frame(5, "new"), "deliver new #1"),
          // The first stream's own removal leaves the newer entry alone.
          local_end(0), relay(data_frame(5, "still"), "deliver still #1"), local_end(1),
          relay(data_frame(5, "gone"), "ignore")}},
        {"an id reused after its close",
         {relay(open_frame(5), "open 5 http #0"), relay(close_frame(5), "close 5"),
          relay(open_frame(5), "open 5 http #1"), local_end(0),
          relay(data_frame(5, "again"), "deliver again #1")}},
        {"a stream that ended locally",
         {relay(open_frame(4), "open 4 http #0"), local_end(0), relay(data_frame(4, "x"), "ignore"),
          relay(close_frame(4), "ignore")}},
        {"ping, pong and control messages",
         {relay(Frame{Frame::Ping{}}, "pong"), relay(Frame{Frame::Pong{}}, "ignore"),
          relay(Frame{Frame::Control{heartbeat}}, "ignore"),
          relay(Frame{Frame::Control{closed}}, "ignore")}},
        {"the relay closes",
         {relay(open_frame(1), "open 1 http #0"),
          relay_input(RelayInput(std::optional<Frame>()), "end: relay closed")}},
        {"a malformed frame",
         {relay_input(RelayInput(TunnelError::protocol("Unknown frame type: 7")),
                      "end: Protocol error: Unknown frame type: 7")}},
        {"a read error",
         {relay_input(RelayInput(TunnelError::io(net::error::connection_reset)),
                      "end: IO error: " +
                          boost::system::error_code(net::error::connection_reset).message())}},
    };
}

TEST(FrameRouting, EachInputYieldsItsAction) {
    // A non-const reference, because the steps' inputs are moved out below.
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Driver driver;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.input) {
                EXPECT_EQ(driver.step(std::move(*step.input)), step.expect);
            } else {
                driver.local_end(step.local_end_of_open);
            }
        }
    }
}

}  // namespace
}  // namespace varnolink
