#include "indexed_payload.h"

#include <gtest/gtest.h>

#include "payload_index.h"
#include "test_support.h"

namespace zunk {
namespace {

std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(FindIndexedMembers, ChainsTheMembersAndPlacesTheirContent) {
  const std::string payload = testing::testPayload("indexed");
  std::optional<std::vector<IndexedMember>> members = findIndexedMembers(bytesOf(payload));
  ASSERT_TRUE(members);
  const size_t chunk = 256 * 1024, total = testing::largeBytes().size();
  ASSERT_EQ(members->size(), (total + chunk - 1) / chunk);
  size_t offset = 0;
  for (size_t i = 0; i < members->size(); ++i) {
    const IndexedMember& m = (*members)[i];
    EXPECT_EQ(m.offset, offset) << i;
    EXPECT_EQ(m.dataOffset, offset + 24) << i;
    EXPECT_EQ(m.outputOffset, i * chunk) << i;
    EXPECT_EQ(m.expandedSize, std::min(chunk, total - i * chunk)) << i;
    offset += m.size;
  }
  EXPECT_EQ(offset, payload.size());
}

// Anything but a whole, consistent index leaves the payload to the zlib
// reader, which reads any gzip stream and reports what is wrong with it.
TEST(FindIndexedMembers, FindsNoneUnlessEveryMemberIsIndexedAndTheyCoverThePayload) {
  const std::string indexed = testing::testPayload("indexed");
  const std::string first = indexed.substr(0, findIndexedMembers(bytesOf(indexed))->at(0).size);
  auto withHeaderByte = [&](size_t at, unsigned char value) {
    std::string changed = indexed;
    changed[at] = static_cast<char>(value);
    return changed;
  };
  // The first member's index subfield set to these sizes.
  auto withSizes = [&](uint32_t size, uint32_t expanded) {
    std::string changed = indexed;
    encodeIndexedHeader({false, 0, {size, expanded}},
                        {reinterpret_cast<unsigned char*>(changed.data()), changed.size()});
    return changed;
  };
  const uint32_t firstSize = static_cast<uint32_t>(first.size());
  struct Case {
    const char* name;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"one member without an index", testing::testPayload("large")},
      {"two members without an index", testing::testPayload("two-members")},
      {"a subfield of another name", testing::testPayload("header-fields")},
      {"a single indexed member", first},
      {"a byte short", indexed.substr(0, indexed.size() - 1)},
      {"a byte after the last member", indexed + "x"},
      {"another member after the index ends", indexed + testing::testPayload("large")},
      {"a header checksum flag", withHeaderByte(3, 0x04 | 0x02)},
      {"a reserved flag", withHeaderByte(3, 0x04 | 0x20)},
      {"no extra field flag", withHeaderByte(3, 0)},
      {"the index subfield's length is not 8", withHeaderByte(14, 7)},
      {"two index subfields in one member", testing::testPayload("indexed-two-subfields")},
      {"a member size past the end", withSizes(0x7fffffff, 256 * 1024)},
      {"a member size one short", withSizes(firstSize - 1, 256 * 1024)},
      {"a member size too small for its header", withSizes(24 + 7, 256 * 1024)},
      {"an expanded size over 16 MiB", withSizes(firstSize, 16 * 1024 * 1024 + 1)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(findIndexedMembers(bytesOf(c.payload))) << c.name;
  }
  // At exactly the largest expanded size a member may claim, it is found.
  const std::string largest = withSizes(firstSize, 16 * 1024 * 1024);
  EXPECT_TRUE(findIndexedMembers(bytesOf(largest)));
}

}  // namespace
}  // namespace zunk
