// The catalogs shipped for every language of lang_mapping: each passes the
// catalog checker against English, and a presented list in that language
// shows the locale's own filled message with its repeat-count suffix.
#include "nasalert.h"
#include "tests/support/lists.h"
#include "tests/support/sandbox.h"

#include "tools/catalog_checker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace checker = nasalert::catalog_checker;
using nasalert::test::Sandbox;

const std::string kShipped = NASALERT_SOURCE_DIR "/data/strings";
const char kAlertFile[] = "alertmessages.txt";
const char kSystemFile[] = "systemmessages.txt";

using nasalert::test::InfoList;

// The text of `key` in a shipped catalog file, line end removed; empty when
// the file has no such line.
std::string text_of(const std::string &locale, const char *file, const std::string &key) {
    std::ifstream in(kShipped + "/" + locale + "/" + file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, key.size() + 3, key + " = ") == 0)
            return line.substr(key.size() + 3);
    }
    return {};
}

// `text` with %1, %2, ... replaced by values[0], values[1], ...
std::string filled(const std::string &text, const std::vector<std::string> &values) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t n = i + 1 < text.size() ? static_cast<std::size_t>(text[i + 1] - '1') : values.size();
        if (text[i] == '%' && n < values.size()) {
            out += values[n];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool valid_utf8(const std::string &text) {
    return !checker::invalid_utf8(text).has_value();
}

class LocaleCatalog : public ::testing::TestWithParam<int> {
  protected:
    std::string locale() const { return lang_mapping[GetParam()]; }
};

TEST_P(LocaleCatalog, IsCompleteAndPassesTheChecker) {
    std::string dir = kShipped + "/" + locale();
    std::string reference = GetParam() == 0 ? std::string() : kShipped + "/en_US";
    for (const checker::Finding &f : checker::check_locale(dir, checker::library_definitions(), reference))
        ADD_FAILURE() << f.to_string();
}

// Code 209 takes two values; code 1 takes none and asks for the
// repeat-count suffix.
TEST_P(LocaleCatalog, PresentedListShowsTheLocaleTextsFilledAndTheRepeatCount) {
    ::setenv("TZ", "UTC", 1);
    Sandbox sandbox;
    sandbox.install_shipped_catalogs();
    sandbox.set_config("/language", GetParam());
    sandbox.write("/var/log/alert.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>"
                  "<item><customer>0</customer><alertID>1</alertID><alertCode>209</alertCode>"
                  "<alertTime>0</alertTime><parameter>3,91</parameter><counts>1</counts></item>"
                  "<item><customer>0</customer><alertID>2</alertID><alertCode>1</alertCode>"
                  "<alertTime>0</alertTime><parameter></parameter><counts>4</counts></item>"
                  "</config>\n");
    InfoList list(getAlertInfo());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    const AlertInfoNode &with_values = *list->head;
    const AlertInfoNode &repeated = *list->tail;

    const std::string message = text_of(locale(), kAlertFile, "0209");
    const std::string suffix = text_of(locale(), kSystemFile, "SYS_COUNTS");
    ASSERT_FALSE(message.empty());
    ASSERT_FALSE(suffix.empty());
    EXPECT_EQ(std::string(with_values.alertMSG), filled(message, {"3", "91"}));
    EXPECT_EQ(std::string(with_values.alertDesc),
              filled(text_of(locale(), kAlertFile, "0209D"), {"3", "91"}));
    EXPECT_EQ(std::string(repeated.alertMSG),
              text_of(locale(), kAlertFile, "0001") + " " + filled(suffix, {"4"}));
    for (const char *text : {with_values.alertMSG, with_values.alertDesc, repeated.alertMSG})
        EXPECT_TRUE(valid_utf8(text)) << text;
    if (GetParam() != 0) {
        EXPECT_NE(message, text_of("en_US", kAlertFile, "0209")) << "not translated";
        EXPECT_NE(suffix, text_of("en_US", kSystemFile, "SYS_COUNTS")) << "not translated";
    }
    EXPECT_EQ(sandbox.console(), "");
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, LocaleCatalog, ::testing::Range(0, NASALERT_LANGUAGE_COUNT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(lang_mapping[info.param]);
                         });

} // namespace
