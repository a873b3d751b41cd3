// The ESPA 4.4.4 paging system of the test peers: what it answers to the poll and select sequence and
// to blocks (whole, split, refused, out of sequence), fed byte strings on its pseudo-terminal.
#include "tools/sim/espa_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fd.h"
#include "support/wait.h"

namespace kestrova::sim {
namespace {

using namespace std::chrono_literals;

const std::string kEot = "\x04";
const std::string kAck = "\x06";
const std::string kNak = "\x15";

// A block made here, with its block check character.
std::string block(const std::string& callNumber, const std::string& message) {
  const std::string checked = "1\x02" "1\x1F" + callNumber + "\x1E" "2\x1F" + message + "\x03";
  return "\x01" + checked + espaBlockCheck(checked);
}

struct Exchange {
  std::string write;   // what the server side writes
  std::string answer;  // what the system answers to it
};

TEST(EspaSystemTest, AnswersByTheSequence) {
  const std::string whole = block("123", "AB");
  struct Case {
    const char* name;
    EspaSystem::Options options;
    std::vector<Exchange> exchanges;
    std::vector<EspaSystem::Page> pages;
  };
  const Case cases[] = {
      {"poll, select, a block in two pieces, EOT",
       {},
       {{kEot + kEot + kEot, ""}, {"1\x05", ""}, {"2\x05", kAck}, {whole.substr(0, 6), ""}, {whole.substr(6), kAck},
        {kEot, ""}},
       {{"123", "AB"}}},
      {"the BCC of 123 and AB is RS", {}, {{kEot + "1\x05" "2\x05", kAck}, {whole.substr(0, whole.size() - 1) + "\x1E", kAck}},
       {{"123", "AB"}}},
      {"a select of another address gets no answer", {.address = "5"}, {{kEot + "1\x05" "2\x05", ""}}, {}},
      {"a poll without EOT before it is not taken", {}, {{"1\x05" "2\x05", ""}, {whole, ""}}, {}},
      {"bytes out of sequence after EOT get NAK", {}, {{kEot + "X", kNak}}, {}},
      {"a block before the select gets NAK", {}, {{kEot + whole, kNak}}, {}},
      {"a wrong BCC gets NAK, the right block then ACK", {},
       {{kEot + "1\x05" "2\x05", kAck}, {whole.substr(0, whole.size() - 1) + "\x1F", kNak}, {whole, kAck}},
       {{"123", "AB"}}},
      {"a message holding RS (ß at its IA5 position) is a third record: NAK", {},
       {{kEot + "1\x05" "2\x05", kAck}, {block("123", "Stra\x1E" "e"), kNak}, {whole, kAck}}, {{"123", "AB"}}},
      {"a message holding US (É at its IA5 position) or EOT: NAK", {},
       {{kEot + "1\x05" "2\x05", kAck}, {block("123", "\x1F" "COLE"), kNak}, {block("123", "\x04"), kNak}}, {}},
      {"a busy system refuses the first block", {.refuseBlocks = 1},
       {{kEot + "1\x05" "2\x05", kAck}, {whole, kNak}, {whole, kAck}}, {{"123", "AB"}}},
      {"a switched-off system answers nothing", {.silent = true}, {{kEot + "1\x05" "2\x05", ""}, {whole, ""}},
       {{"123", "AB"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = EspaSystem::open(c.options);
    ASSERT_TRUE(opened.ok()) << opened.error().description;
    EspaSystem& system = *opened;
    Fd line(::open(system.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(line);
    for (const Exchange& e : c.exchanges) {
      ASSERT_EQ(::write(line.get(), e.write.data(), e.write.size()), static_cast<ssize_t>(e.write.size()));
      std::string answer;
      const auto pumpAndRead = [&] {
        EXPECT_TRUE(system.pump().ok());
        char buf[64];
        const ssize_t n = ::read(line.get(), buf, sizeof buf);
        if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
      };
      // The whole answer, however late a loaded machine passes the bytes on; then a few more rounds
      // in which nothing may follow it.
      waitUntil([&] { pumpAndRead(); return answer.size() >= e.answer.size(); }, kWaitLimit, [] { ::usleep(1000); });
      for (int i = 0; i < 5; ++i) {
        ::usleep(1000);
        pumpAndRead();
      }
      EXPECT_EQ(answer, e.answer) << "to " << e.write.size() << " bytes";
    }
    EXPECT_EQ(system.pages(), c.pages);
  }
}

}  // namespace
}  // namespace kestrova::sim
