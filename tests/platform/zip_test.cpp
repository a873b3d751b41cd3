// Zip archives against the unzip tool: what zipOneFile writes passes `unzip -t` and lists its one
// entry; what unzip reads back is the file; a damaged archive never leaves a half file behind.
#include "platform/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/unzip_tool.h"

namespace kestrova {
namespace {

// The same n gives the same bytes on every run: 0, 131, 6 and so on. The i / 7 term keeps the
// pattern from repeating every 256 bytes, so a lost or misplaced block would show in a comparison.
std::string someBytes(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>((i * 131 + i / 7) % 256);
  return bytes;
}

TEST(Zip, OneFileArchivePassesUnzipAndReadsBack) {
  TempDir dir;
  const std::string content = someBytes(300000);
  dir.write("source.bin", content);
  // The target exists already and is no archive, so the checks below pass only if its old content
  // is gone.
  dir.write("Kestrova.zip", "an older archive that the new one replaces");
  ASSERT_TRUE(zipOneFile(dir.file("Kestrova.zip"), dir.file("source.bin"), "Kestrova.mdb").ok());

  const UnzipRun test = runUnzip(dir, {"-t", dir.file("Kestrova.zip")});
  EXPECT_EQ(test.code, 0) << test.out;
  EXPECT_NE(test.out.find("testing: Kestrova.mdb"), std::string::npos) << test.out;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
  const UnzipRun names = runUnzip(dir, {"-Z1", dir.file("Kestrova.zip")});
  EXPECT_EQ(names.code, 0);
  // Compared as a whole, so a second entry or a stored path in front of the name would fail.
  EXPECT_EQ(names.out, "Kestrova.mdb\n") << "one entry, without a folder";

  const auto entries = zipEntryNames(dir.file("Kestrova.zip"));
  ASSERT_TRUE(entries.ok()) << entries.error().description;
  EXPECT_EQ(*entries, std::vector<std::string>{"Kestrova.mdb"});
  ASSERT_TRUE(unzipEntry(dir.file("Kestrova.zip"), "Kestrova.mdb", dir.file("out.mdb")).ok());
  EXPECT_EQ(dir.read("out.mdb"), content);
  EXPECT_EQ(std::filesystem::status(dir.file("out.mdb")).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

// The failing reads share one directory and one target name. As a failure must leave nothing
// there, a file found after a case comes from that case.
TEST(Zip, DamagedArchiveOrMissingEntryLeavesNoFile) {
  TempDir dir;
  dir.write("source.bin", someBytes(50000));
  ASSERT_TRUE(zipOneFile(dir.file("good.zip"), dir.file("source.bin"), "Kestrova.mdb").ok());
  std::string damaged = dir.read("good.zip");
  // XOR with a value other than zero always changes the byte, whatever the compressor put there.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);  // inside the data
  dir.write("damaged.zip", damaged);
  dir.write("nozip.zip", "these bytes are no zip archive");

  struct Case {
    const char* name;
    const char* archive;
    const char* entry;
  };
  const Case cases[] = {
      {"a flipped byte of the compressed data fails the read", "damaged.zip", "Kestrova.mdb"},
      {"an entry the archive does not hold", "good.zip", "Other.mdb"},
      {"a file that is no archive", "nozip.zip", "Kestrova.mdb"},
      {"no file at all", "missing.zip", "Kestrova.mdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = unzipEntry(dir.file(c.archive), c.entry, dir.file("out.mdb"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().description.find(c.archive), std::string::npos) << r.error().description;
    // Counts by the start of the name, so a temporary file named after the target with something
    // appended is found as well.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("out.mdb")) ++files;
    EXPECT_EQ(files, 0u) << "neither the target nor its temporary file";
  }
  EXPECT_FALSE(zipEntryNames(dir.file("nozip.zip")).ok());
}

TEST(Zip, ArchiveIsNeverReadableByOthers) {
  TempDir dir;
  dir.write("source.bin", someBytes(1000));
  // The mask belongs to the whole process, so it is put back right after the call, before an
  // assertion can leave the test.
  const ::mode_t old = ::umask(022);  // a new file would otherwise be 0644
  const auto made = zipOneFile(dir.file("Kestrova.zip"), dir.file("source.bin"), "Kestrova.mdb");
  ::umask(old);
  ASSERT_TRUE(made.ok()) << made.error().description;
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("Kestrova.zip").c_str(), &st), 0);
  // The exact mode is compared: the group may still read, others get nothing, and 07777 drops the
  // file type but keeps the special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// 8 MB of zeros deflate to a few kilobytes: the bound decides, whatever the archive's own length.
TEST(Zip, ExtractionStopsAtItsBoundsAndLeavesNothing) {
  TempDir dir;
  constexpr std::uint64_t kSize = 8u << 20;
  dir.write("zeros.bin", std::string(kSize, '\0'));
  ASSERT_TRUE(zipOneFile(dir.file("bomb.zip"), dir.file("zeros.bin"), "Kestrova.mdb").ok());

  struct Case {
    const char* name;
    std::uint64_t maxBytes;
    int abandonAfterSlice;  // 0: never
    bool ok;
    int slicesSeen;
  };
  // The bound is inclusive: 8388608 bytes pass with a maxBytes of 8388608, and one less refuses
  // them before the callback has run once. The full extraction calls it 8 times, once for each 1
  // MiB.
  const Case cases[] = {
      {"within the bound: extracted whole, the loop let run after each 1 MiB", kSize, 0, true, 8},
      {"declared size above the bound: refused before a byte is written", kSize - 1, 0, false, 0},
      {"the caller abandons it after the third slice", kSize, 3, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int slices = 0;
    ExtractBounds bounds;
    bounds.maxBytes = c.maxBytes;
    // Counts first, then compares: with 3 the calls return true, true, false, which leaves slices
    // at 3. With 0 the count starts at 1 and never matches, so the extraction runs to its end.
    bounds.betweenSlices = [&] { return ++slices != c.abandonAfterSlice; };
    const auto r = unzipEntry(dir.file("bomb.zip"), "Kestrova.mdb", dir.file("out.mdb"), bounds);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(slices, c.slicesSeen);
    if (!c.ok) {
      // A declared size above the bound and a caller that gives up end in the same error number.
      EXPECT_EQ(r.error().number, kErrZipBound) << r.error().description;
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("out.mdb")) << e.path();
    } else {
      EXPECT_EQ(std::filesystem::file_size(dir.file("out.mdb")), kSize);
      // The later cases look for leftovers under this name, so the file of the successful case has
      // to go first.
      std::filesystem::remove(dir.file("out.mdb"));
    }
  }
}

}  // namespace
}  // namespace kestrova
