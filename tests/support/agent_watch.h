// The server's agents polled as a network manager polls them while a test waits for something else,
// beside a control peer that tells a machine too busy to run anything from an agent whose server does
// not serve it. Round after round, one snmpget to each agent, allowed one second for its answer, and
// then one to the control (tests/support/snmp_mirror.py, a process of its own that does nothing but
// answer), allowed half a second, all running at once and none retried. An agent's request left
// unanswered is a miss when the control's request of the same round was answered: the machine ran a
// process within half a second of the agent's request, and the server's loop did not answer it within
// a second. A round whose control request went unanswered says nothing of the agents; it is counted
// apart (unsure), never as a miss. Where the watch follows the thread of an agent's loop (follow()), a
// request left unanswered counts as a miss only when the machine held that thread for less than half
// a second of the round (support/blocked_sampler.h): waiting for a processor, or blocked in page faults
// (the machine bringing a page of the program or its libraries back from a loaded disk). A loop the
// machine held for as long says nothing of the server either, and its round is counted apart as
// starved. A loop blocked in a system call of its own (a sync, a read, a lock) is the server's: a miss.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/blocked_sampler.h"
#include "support/net_snmp.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kestrova {

// What one agent did with the requests of a watch.
struct AgentPolls {
  int answered{};
  int missed{};           // left unanswered in a round whose control request was answered
  int starved{};          // left unanswered while the machine held the agent's loop (run delay, page faults)
  std::string firstMiss;  // what snmpget said of the first miss, and what held the loop through its round
};

class AgentWatch {
 public:
  // Watches the agents at `agents` ("address:port"), asked with `community` for their run state;
  // starts the control, which ends with the watch.
  AgentWatch(ProcessRunner& runner, std::vector<std::string> agents, std::string community)
      : agents_(std::move(agents)), community_(std::move(community)), polls_(agents_.size()), loops_(agents_.size()),
        control_(runner, controlFolder_, "snmp_mirror.py", {}), begun_(std::chrono::steady_clock::now()) {}

  // False when the control did not start.
  bool ready() const { return control_.port() != 0; }
  // Follows the loop of agent `agent`: the main thread of the server process `pid`, or its thread `tid`.
  void follow(std::size_t agent, Pid pid) { follow(agent, pid, pid); }
  void follow(std::size_t agent, Pid pid, long tid) {
    loops_.at(agent) = FollowedLoop{pid, tid, std::make_unique<BlockedSampler>(pid, tid)};
  }

  // One round: every agent asked, the control after them, each answer awaited.
  void poll() {
    const auto begun = std::chrono::steady_clock::now();
    std::vector<ThreadTimes> before;
    for (FollowedLoop& loop : loops_) {
      before.push_back(loop.times());
      if (loop.sampler) (void)loop.sampler->take();
    }
    std::vector<std::unique_ptr<NetSnmpProcess>> gets;
    for (const std::string& agent : agents_) gets.push_back(get(agent, "1"));
    // Asked last and allowed less time: a stall of the machine that keeps an agent's answer past its
    // second keeps the control's past its half second too.
    gets.push_back(get("127.0.0.1:" + std::to_string(control_.port()), "0.5"));
    std::vector<bool> answered;
    for (auto& g : gets) answered.push_back(g->started() && g->finish(kWaitLimit) == 0 && !g->output().empty());
    const bool controlAnswered = answered.back();
    ++rounds_;
    if (!controlAnswered) ++unsure_;
    bool all = controlAnswered;
    const auto length = std::chrono::steady_clock::now() - begun;
    for (std::size_t i = 0; i < agents_.size(); ++i) {
      all = all && answered[i];
      const std::optional<HeldStretch> held = heldThrough(i, before[i], length);
      const bool starved = held && held->machines() >= kStarved;
      if (answered[i]) ++polls_[i].answered;
      else if (controlAnswered && starved) ++polls_[i].starved;
      else if (controlAnswered && polls_[i].missed++ == 0) polls_[i].firstMiss = gets[i]->both() + loopText(held);
    }
    if (!all) note(answered);
  }

  // Polls round after round until `done` holds, at most `limit`; false when `done` never held.
  bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      poll();
    }
    return true;
  }

  const AgentPolls& of(std::size_t agent) const { return polls_[agent]; }
  int rounds() const { return rounds_; }
  // Rounds whose control request went unanswered.
  int unsure() const { return unsure_; }
  // The count of rounds, and the first rounds with a request unanswered, for the message of an
  // assertion: one a line, seconds into the watch, then the control and each agent (+ answered, - not).
  std::string report() const {
    int starved = 0;
    for (const AgentPolls& p : polls_) starved += p.starved;
    return std::to_string(rounds_) + " rounds, " + std::to_string(unsure_) + " with the control unanswered, " +
           std::to_string(starved) + " requests unanswered while the machine held their loop\n" +
           timeline_ + (noted_ > kNotedRounds ? "...\n" : "");
  }

 private:
  static constexpr int kNotedRounds = 20;
  static constexpr std::chrono::nanoseconds kStarved{500'000'000};

  // A followed loop: its thread and the sampler of its blocked time.
  struct FollowedLoop {
    Pid pid{};
    long tid{};
    std::unique_ptr<BlockedSampler> sampler;
    ThreadTimes times() const { return pid > 0 ? threadTimes(pid, tid) : ThreadTimes{}; }
  };

  // What held the followed loop of agent `agent` through a round of `length` that began at `before`;
  // nothing when it is not followed or the kernel keeps no account of it.
  std::optional<HeldStretch> heldThrough(std::size_t agent, const ThreadTimes& before,
                                         std::chrono::steady_clock::duration length) {
    FollowedLoop& loop = loops_[agent];
    const ThreadTimes after = loop.times();
    if (!loop.sampler || !before.known() || !after.known()) return std::nullopt;
    HeldStretch held;
    held.length = std::chrono::duration_cast<std::chrono::nanoseconds>(length);
    held.onCpu = std::chrono::nanoseconds(after.onCpu - before.onCpu);
    held.waiting = std::chrono::nanoseconds(after.waiting - before.waiting);
    held.blocked = loop.sampler->take();
    return held;
  }

  static std::string loopText(const std::optional<HeldStretch>& held) {
    if (!held) return {};
    const auto ms = [](std::chrono::nanoseconds d) {
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const std::string in = blockedText(held->blocked);
    return "\nits loop through the round of " + ms(held->length) + " ms: " + ms(held->onCpu) + " ms running, " +
           ms(held->waiting) + " ms waiting, " + ms(held->faulting()) + " ms in page faults" +
           (in.empty() ? std::string() : ", blocked (samples of 2 ms): " + in) + "\n";
  }

  std::unique_ptr<NetSnmpProcess> get(const std::string& target, const std::string& timeoutSeconds) const {
    return std::make_unique<NetSnmpProcess>(std::vector<std::string>{"snmpget", "-v", "2c", "-c", community_, "-t",
                                                                     timeoutSeconds, "-r", "0", "-Oqv", target,
                                                                     ".1.3.6.1.4.1.6813.1.10.1.1.1.0"});
  }

  // The round just ended, in the report's timeline; `answered` holds the agents', then the control's.
  void note(const std::vector<bool>& answered) {
    if (noted_++ >= kNotedRounds) return;
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun_)
                            .count() / 100;
    timeline_ += std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s: control " +
                 (answered.back() ? "+" : "-") + ", agents ";
    for (std::size_t i = 0; i < agents_.size(); ++i) timeline_ += answered[i] ? "+" : "-";
    timeline_ += "\n";
  }

  std::vector<std::string> agents_;
  std::string community_;
  std::vector<AgentPolls> polls_;
  std::vector<FollowedLoop> loops_;  // the followed loops; none where the pid is 0
  TempDir controlFolder_;  // the control's output
  ScriptPeer control_;
  std::chrono::steady_clock::time_point begun_;
  int rounds_{};
  int unsure_{};
  int noted_{};
  std::string timeline_;
};

}  // namespace kestrova
