// Splitting key texts, reading tab identifiers, parsing links, and the JSON limits.
#include "core/engine/keypad_input.h"

#include <gtest/gtest.h>

#include "core/engine/keypad_json.h"

namespace deskhand {
namespace {

TEST(KeyCombinationTest, SplitsAtEveryPlusKeepingEmptyPieces) {
    auto c = splitKeyCombination("Cmd+Shift+T");
    EXPECT_EQ(c.key, "t");
    EXPECT_EQ(c.modifiers, (std::vector<std::string>{"cmd", "shift"}));
    c = splitKeyCombination("cmd++");
    EXPECT_EQ(c.key, "");
    EXPECT_EQ(c.modifiers, (std::vector<std::string>{"cmd", ""}));
    c = splitKeyCombination("ÄRGER+Ö");
    EXPECT_EQ(c.key, "ö");
    EXPECT_EQ(c.modifiers, (std::vector<std::string>{"ärger"}));
}

TEST(KeyCombinationTest, SequencesSplitAtCommasAndTrim) {
    EXPECT_EQ(splitKeySequence(" a , ,b,"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(splitKeySequence(","), (std::vector<std::string>{"", ""}));
}

TEST(KeyCombinationTest, TrimsUnicodeWhitespaceOnly) {
    EXPECT_EQ(trimmed("\ufeff\u2028 a b\u00a0\u3000\t"), "a b");
    EXPECT_EQ(trimmed("\u2000\u200a"), "");
    // Stray, truncated and overlong bytes are not whitespace and stay.
    EXPECT_EQ(trimmed("\x80"
                      "a\xc2"),
              "\x80"
              "a\xc2");
    EXPECT_EQ(trimmed("\xc0\xa0"
                      "a\xe0\x80\xa0"),
              "\xc0\xa0"
              "a\xe0\x80\xa0");
    EXPECT_EQ(trimmed("a\x80\x80\x80\x80 "), "a\x80\x80\x80\x80");
    // Characters that look blank but are not White_Space stay.
    EXPECT_EQ(trimmed("\u200ba\u00ad"), "\u200ba\u00ad");
}

TEST(KeypadJsonTest, DepthLimit) {
    std::string ok, tooDeep;
    for (int i = 0; i < kMaxKeypadPayloadDepth; ++i)
        ok += '[';
    for (int i = 0; i < kMaxKeypadPayloadDepth; ++i)
        ok += ']';
    EXPECT_TRUE(decodeKeypadJson(ok).has_value());
    tooDeep = "[" + ok + "]";
    EXPECT_FALSE(decodeKeypadJson(tooDeep).has_value());
    // Brackets inside strings do not count.
    EXPECT_TRUE(
        decodeKeypadJson(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[["})").has_value());
}

TEST(KeypadJsonTest, SizeLimitAdmitsAPayloadOfExactlyTheLimit) {
    auto payload = [](std::size_t bytes) {
        const std::string head = R"({"type":"type_text","text":")";
        const std::string tail = R"("})";
        return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
    };
    ASSERT_EQ(payload(kMaxKeypadPayloadBytes).size(), kMaxKeypadPayloadBytes);
    EXPECT_TRUE(decodeKeypadJson(payload(kMaxKeypadPayloadBytes)).has_value());
    EXPECT_FALSE(decodeKeypadJson(payload(kMaxKeypadPayloadBytes + 1)).has_value());
}

TEST(KeypadJsonTest, MemberLimit) {
    auto object = [](std::size_t members) {
        std::string text = R"({"type":"keypress")";
        for (std::size_t i = 1; i < members; ++i)
            text += ",\"m" + std::to_string(i) + "\":{}";
        return text + "}";
    };
    EXPECT_TRUE(decodeKeypadJson(object(kMaxKeypadPayloadMembers)).has_value());
    EXPECT_FALSE(decodeKeypadJson(object(kMaxKeypadPayloadMembers + 1)).has_value());
    // Members of nested objects count too; colons inside strings do not.
    EXPECT_FALSE(decodeKeypadJson(R"({"a":[)" + object(kMaxKeypadPayloadMembers) + "]}"));
    EXPECT_TRUE(
        decodeKeypadJson(R"({"text":")" + std::string(100000, ':') + R"(\":"})").has_value());
}

TEST(KeypadJsonTest, EncodesCompactlyInInsertionOrder) {
    Json j = Json::object();
    j["z"] = 1;
    j["a"] = Json::array({true, nullptr, "x"});
    j["m"] = std::string("bad\xc3");
    EXPECT_EQ(encodeKeypadJson(j), "{\"z\":1,\"a\":[true,null,\"x\"],\"m\":\"bad\xef\xbf\xbd\"}");
}

TEST(KeypadJsonTest, ChannelValueText) {
    EXPECT_EQ(channelValueText(toolkit::Value(std::int64_t{-12})), "-12");
    EXPECT_EQ(channelValueText(toolkit::Value("7")), "7");
    EXPECT_EQ(channelValueText(toolkit::Value(true)), "true");
    EXPECT_EQ(channelValueText(toolkit::Value()), "null");
    EXPECT_EQ(channelValueText(toolkit::Value(2.0)), "2.0");
}

}  // namespace
}  // namespace deskhand
