/*
 * Builds test payloads and checks three things. findIndexedMembers should chain an indexed
 * payload's members and place their content in fixed 256 KiB chunks. It should find nothing for
 * any payload that is not wholly and consistently indexed. The header encoder and decoder should
 * agree with each other.
 */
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
  // Ceiling division: 600 KiB of content in 256 KiB chunks gives 3 members, the last holding 88
  // KiB.
  ASSERT_EQ(members->size(), (total + chunk - 1) / chunk);
  size_t offset = 0;
  for (size_t i = 0; i < members->size(); ++i) {
    const IndexedMember& m = (*members)[i];
    EXPECT_EQ(m.offset, offset) << i;
    // The test expects each member of this payload to have a 24-byte header before its deflate
    // data.
    EXPECT_EQ(m.dataOffset, offset + 24) << i;
    EXPECT_EQ(m.outputOffset, i * chunk) << i;
    // Every chunk is full except the last, which holds the remainder.
    EXPECT_EQ(m.expandedSize, std::min(chunk, total - i * chunk)) << i;
    offset += m.size;
  }
  // The members' sizes must add up to the whole payload, with no gap or tail.
  EXPECT_EQ(offset, payload.size());
}

// Anything but a whole, consistent index leaves the payload to the zlib
// reader, which reads any gzip stream and reports what is wrong with it.
TEST(FindIndexedMembers, FindsNoneUnlessEveryMemberIsIndexedAndTheyCoverThePayload) {
  const std::string indexed = testing::testPayload("indexed");
  // The first member alone, used below to show that one indexed member is not enough.
  const std::string first = indexed.substr(0, findIndexedMembers(bytesOf(indexed))->at(0).size);
  auto withHeaderByte = [&](size_t at, unsigned char value) {
    std::string changed = indexed;
    changed[at] = static_cast<char>(value);
    return changed;
  };
  // The first member's index subfield set to these sizes.
  auto withSizes = [&](uint32_t size, uint32_t expanded) {
    std::string changed = indexed;
    // Overwrites the header at the start of the copy, so the first member claims the given sizes
    // while its data stays the same.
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
  // Each case must yield no member list at all, not a partial one.
  for (const Case& c : cases) {
    EXPECT_FALSE(findIndexedMembers(bytesOf(c.payload))) << c.name;
  }
  // At exactly the largest expanded size a member may claim, it is found.
  const std::string largest = withSizes(firstSize, 16 * 1024 * 1024);
  // The cap is compared with ">", so an expanded size of exactly 16 MiB passes.
  EXPECT_TRUE(findIndexedMembers(bytesOf(largest)));
}

TEST(MemberHeader, ReadsBackWhatTheBuildWrites) {
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first member" : "later member");
    std::vector<unsigned char> header(indexedHeaderSize(first));
    encodeIndexedHeader({first, 1800000000, {123456, 1048576}}, header);
    // Decodes a header buffer with no data after it, which must still succeed.
    std::optional<MemberHeader> read = decodeMemberHeader(header);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mtime, first ? 1800000000u : 0u);  // the time is the first member's only
    // Only the first member's header carries the name.
    EXPECT_EQ(read->name, first ? "zunk" : "");
    EXPECT_FALSE(read->headerCrc);
    EXPECT_EQ(read->dataOffset, header.size());
    EXPECT_EQ(read->indexSubfields, 1u);
    ASSERT_TRUE(read->index);
    EXPECT_EQ(read->index->memberSize, 123456u);
    EXPECT_EQ(read->index->expandedSize, 1048576u);
  }
}

// Every optional field (an extra subfield of another name, a name, a
// comment, a header checksum) is stepped over, and a header cut anywhere
// before the data is no header.
TEST(MemberHeader, FindsTheDataAfterAnyHeaderAndNothingInAPartOfOne) {
  const std::string payload = testing::testPayload("header-fields");
  const std::span<const unsigned char> bytes = bytesOf(payload);
  std::optional<MemberHeader> whole = decodeMemberHeader(bytes);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->name, "zunk");
  EXPECT_TRUE(whole->headerCrc);
  EXPECT_EQ(whole->indexSubfields, 0u);
  EXPECT_FALSE(whole->index);
  for (size_t size = 0; size < whole->dataOffset; ++size) {
    // Every prefix shorter than the data offset must fail to decode.
    EXPECT_FALSE(decodeMemberHeader(bytes.first(size))) << size;
  }
  // A header that ends exactly where the data would start still decodes.
  std::optional<MemberHeader> bare = decodeMemberHeader(bytes.first(whole->dataOffset));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->dataOffset, whole->dataOffset);
}

}  // namespace
}  // namespace zunk
