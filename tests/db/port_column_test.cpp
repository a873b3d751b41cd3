// Port settings read from their 16-bit columns: a negative twin reads as its port above 32767.
#include "db/port_column.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// A column of 16 signed bits holds a port above 32767 as the port minus 65536, so -28861 reads as
// -28861 + 65536 = 36675. A number that is no port must fail with a description naming both the
// column and the number.
TEST(PortColumnTest, StoredNumbersReadAsPorts) {
  struct Case {
    const char* name;
    std::int64_t stored;
    int port;  // -1: no port
  };
  const Case cases[] = {
      {"the usual FTP port", 21, 21},
      {"0 stays 0 (the callers treat it as missing)", 0, 0},
      {"36675 kept as its negative twin", -28861, 36675},
      {"the lowest twin is 32768", -32768, 32768},
      {"-1 is the highest port", -1, 65535},
      {"a port written above 32767 by another program", 40000, 40000},
      {"above 65535 is no port", 65536, -1},
      {"below the 16-bit range is no port", -32769, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::uint16_t> port = portFromStored("FtpPort", c.stored);
    // -1 can mark a failure because a port is unsigned, while 0 is itself an expected result.
    if (c.port < 0) {
      ASSERT_FALSE(port.ok());
      EXPECT_EQ(port.error().description,
                "Invalid procedure call or argument: FtpPort " + std::to_string(c.stored) + " is not a port number");
    } else {
      ASSERT_TRUE(port.ok()) << port.error().description;
      EXPECT_EQ(*port, c.port);
    }
  }
}

}  // namespace
}  // namespace kestrova
