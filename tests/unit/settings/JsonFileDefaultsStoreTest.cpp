#include "app/settings/EffectSettings.h"
#include "app/settings/JsonFileDefaultsStore.h"
#include "platform/Log.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "app/settings/SettingsFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace lumenkey {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory and logger. Stores are locals of the test bodies, so they are
// destroyed, and do their last write, while the directory and the logger still exist.
class JsonFileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path is set here. A test that never calls writeFile starts without the parent
        // directory, and the store has to create it on its first write.
        path_ = dir_ / "lumenkey" / "settings.json";
    }

    void writeFile(const std::string& text) {
        fs::create_directories(path_.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so a store
        // opened on the next line sees the whole text.
        std::ofstream(path_) << text;
    }
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The parser throws on text that is not complete JSON, so a missing or half-written file fails
    // the test here.
    nlohmann::json fileJson() const { return nlohmann::json::parse(readFile(path_)); }
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no specified order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay declared before dir_, which is initialised from it; members are initialised in
    // declaration order.
    lumenkey::testing::TempDir temp_{"lumenkey-settings"};
    fs::path dir_ = temp_.path();
    fs::path path_;
    CapturingLogger logger_;
};

TEST(SettingsPath, FollowsTheXdgRules) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    };
    // An absolute XDG directory wins. An unset, empty or relative one is passed over for .config
    // under the home directory, which must itself be absolute; otherwise there is no path. Null
    // stands for an unset variable.
    const Case cases[] = {
        {"/x/conf", "/home/u", fs::path("/x/conf/lumenkey/settings.json")},
        {nullptr, "/home/u", fs::path("/home/u/.config/lumenkey/settings.json")},
        {"", "/home/u", fs::path("/home/u/.config/lumenkey/settings.json")},
        {"relative/conf", "/home/u", fs::path("/home/u/.config/lumenkey/settings.json")},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "not/absolute", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settingsPathFor(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST_F(JsonFileStoreTest, FreshStoreReadsDefaultsAndWritesNothing) {
    {
        JsonFileDefaultsStore store(path_, logger_, 0);
        EffectSettings settings(store);
        EXPECT_EQ(settings.rippleSpeed(), 20.0);
        EXPECT_EQ(settings.centipedeLength(), 6);
        EXPECT_TRUE(store.flush());
    }
    // Checked after the scope ends, so neither flush() nor the destructor may create a file when
    // nothing was changed.
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(logger_.lines().empty());
}

TEST_F(JsonFileStoreTest, TypesAndNumbers) {
    // Each setting here gets a JSON value of another type than it expects or a number that needs
    // converting; the one-letter keys probe the limits of integer reads.
    writeFile(R"({
        "rippleSpeed": 3,
        "rippleWidth": "wide",
        "effectType": 5,
        "backgroundType": "gradient",
        "maxRadius": null,
        "bgSolidRed": true,
        "alphaStickDuration": [1.0],
        "centipedeLength": 7.9,
        "a": -7.9, "b": 1e300, "c": -1e300, "d": 18446744073709551615, "e": 9223372036854775807,
        "f": 12.0
    })");
    JsonFileDefaultsStore store(path_, logger_, 0);
    EffectSettings settings(store);
    EXPECT_EQ(settings.rippleSpeed(), 3.0);             // an integer serves a double
    EXPECT_EQ(settings.rippleWidth(), 2.5);             // a string where a number belongs: absent
    EXPECT_EQ(settings.effectType(), "Ripple");         // a number where a string belongs: absent
    EXPECT_EQ(settings.backgroundType(), "gradient");
    EXPECT_EQ(settings.rippleMaxRadius(), 8.0);         // null, booleans, arrays: absent
    EXPECT_EQ(settings.breathingColorRed(), 0.1);
    EXPECT_EQ(settings.alphaStickDuration(), 1.4);
    EXPECT_EQ(settings.centipedeLength(), 7);           // truncated toward zero

    struct Case {
        const char* key;
        std::optional<int64_t> integer;
    };
    // Fractions are cut toward zero, so -7.9 gives -7 where rounding down would give -8. Numbers
    // outside the int64_t range stop at its ends: "d" is 2^64 - 1, which fits an unsigned integer
    // but must not wrap to -1.
    for (const auto& c : {Case{"a", -7}, Case{"b", INT64_MAX}, Case{"c", INT64_MIN}, Case{"d", INT64_MAX},
                          Case{"e", INT64_MAX}, Case{"f", 12}, Case{"rippleWidth", std::nullopt}}) {
        EXPECT_EQ(store.getInteger(c.key), c.integer) << c.key;
    }
    // Limiting applies to the integer read alone; the stored number is untouched.
    EXPECT_EQ(store.getDouble("b"), 1e300);
    // A value of the wrong type reads as absent without a log line.
    EXPECT_TRUE(logger_.lines().empty());
}

TEST_F(JsonFileStoreTest, NonFiniteIntegerReadsAreSafe) {
    JsonFileDefaultsStore store(path_, logger_, 0);
    // Converting NaN or an infinity to an integer is undefined in C++, so getInteger has to sort
    // these out before any cast. NaN has no sensible integer and reads as absent; the infinities
    // go to the ends of the range.
    store.setDouble("nan", std::numeric_limits<double>::quiet_NaN());
    store.setDouble("inf", std::numeric_limits<double>::infinity());
    store.setDouble("-inf", -std::numeric_limits<double>::infinity());
    EXPECT_EQ(store.getInteger("nan"), std::nullopt);
    EXPECT_EQ(store.getInteger("inf"), INT64_MAX);
    EXPECT_EQ(store.getInteger("-inf"), INT64_MIN);
}

TEST_F(JsonFileStoreTest, WritesReachTheFileAtomicallyAndKeepUnknownKeys) {
    writeFile(R"({"someOtherProgramsKey": {"nested": [1, 2]}, "rippleSpeed": 5})");
    JsonFileDefaultsStore store(path_, logger_, 0);
    EffectSettings settings(store);
    settings.setRippleSpeed(11.5);
    settings.setEffectType(EffectType::centipede);
    settings.setCentipedeLength(9);
    ASSERT_TRUE(store.waitUntilWritten(10.0));

    const auto json = fileJson();
    EXPECT_EQ(json["rippleSpeed"], 11.5);
    EXPECT_EQ(json["effectType"], "Centipede");
    EXPECT_EQ(json["centipedeLength"], 9);
    EXPECT_EQ(json["someOtherProgramsKey"]["nested"][1], 2);
    EXPECT_FALSE(json.contains("rippleWidth"));  // defaults are never written
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"settings.json"});  // no temporary files left
}

// A brightness or away choice written by hand that the program cannot use reads
// as its default; the rest of the file, and the odd value itself, stay.
TEST_F(JsonFileStoreTest, UnusableBrightnessAndAwayChoiceReadAsDefaults) {
    // The first two fields are raw JSON text pasted into the file, which is why strings carry
    // their own quotes. That also allows numbers no double can hold, such as 1e400.
    struct Case {
        const char* brightness;
        const char* whenAway;
        double readBrightness;
        WhenAway readWhenAway;
    };
    // Out-of-range brightness is not moved to the nearest limit: -0.1 reads as the default 1.0,
    // not 0, while 0 itself is accepted. Away choices match by exact case, so "DIM" reads as keep.
    const Case cases[] = {
        {"0.4", R"("off")", 0.4, WhenAway::off},
        {"0", R"("dim")", 0.0, WhenAway::dim},
        {"1.5", R"("DIM")", 1.0, WhenAway::keep},
        {"-0.1", R"("sleep")", 1.0, WhenAway::keep},
        {R"("bright")", "2", 1.0, WhenAway::keep},
        {"true", "null", 1.0, WhenAway::keep},
        {"1e400", R"(["off"])", 1.0, WhenAway::keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.brightness) + " / " + c.whenAway);
        // The store of the previous round is already destroyed here, so it cannot write over the
        // new text.
        writeFile(std::string(R"({"rippleSpeed": 30, "mine": [1], "brightness": )") + c.brightness +
                  R"(, "whenAway": )" + c.whenAway + "}");
        JsonFileDefaultsStore store(path_, logger_, 0);
        EffectSettings settings(store);
        EXPECT_EQ(settings.brightness(), c.readBrightness);
        EXPECT_EQ(settings.whenAway(), c.readWhenAway);
        EXPECT_EQ(settings.rippleSpeed(), 30.0);

        settings.setCentipedeLength(9);
        ASSERT_TRUE(store.waitUntilWritten(10.0));
        const auto json = fileJson();
        EXPECT_EQ(json["rippleSpeed"], 30);
        EXPECT_EQ(json["mine"][0], 1);
        EXPECT_EQ(json["centipedeLength"], 9);
        EXPECT_TRUE(json.contains("whenAway"));
    }
}

TEST_F(JsonFileStoreTest, PendingWritesReachTheFileAtShutdown) {
    {
        // A long gathering delay: only the destructor can have written this.
        JsonFileDefaultsStore store(path_, logger_, 1.0);
        store.setDouble("rippleSpeed", 42);
    }
    EXPECT_EQ(fileJson()["rippleSpeed"], 42);

    JsonFileDefaultsStore reopened(path_, logger_, 0);
    EXPECT_EQ(reopened.getDouble("rippleSpeed"), 42);
    reopened.setString("effectType", "None");
    // flush() writes before it returns and reports success, so the file can be read straight away.
    EXPECT_TRUE(reopened.flush());
    EXPECT_EQ(fileJson()["effectType"], "None");
}

TEST_F(JsonFileStoreTest, AnEditSavedByRenameIsFollowedAndTheNextChangeKeepsIt) {
    writeFile(R"({"rippleSpeed": 5, "effectType": "Ripple"})");
    JsonFileDefaultsStore store(path_, logger_, 0);
    // A false result means no new values were taken: the file is unchanged, as here, or it does
    // not parse.
    EXPECT_FALSE(store.reload()) << "nothing changed";

    // As an editor saves: a new file renamed over the old one.
    std::ofstream(path_.string() + ".new") << R"({"rippleSpeed": 7, "effectType": "Ripple", "myNote": "mine"})";
    // The rename puts a different file at the same path, so the store has to look at the path
    // again rather than keep to the file it first opened.
    fs::rename(path_.string() + ".new", path_);
    EXPECT_TRUE(store.reload());
    EXPECT_EQ(store.getDouble("rippleSpeed"), 7.0);

    // This write must build on the reloaded content: effectType is replaced, while the edited
    // speed and the unknown myNote remain.
    store.setString("effectType", "None");
    ASSERT_TRUE(store.waitUntilWritten(10.0));
    const auto json = fileJson();
    EXPECT_EQ(json["rippleSpeed"], 7);
    EXPECT_EQ(json["myNote"], "mine");
    EXPECT_EQ(json["effectType"], "None");
}

TEST_F(JsonFileStoreTest, AChangeGoesOnTopOfTheFileAsItIsNowNeverFromAStaleCopy) {
    writeFile(R"({"rippleSpeed": 5, "rippleWidth": 2})");
    {
        // A long gathering delay: the change is still pending when the file is edited.
        JsonFileDefaultsStore store(path_, logger_, 1.0);
        store.setDouble("rippleSpeed", 30);
        writeFile(R"({"rippleSpeed": 5, "rippleWidth": 4, "myNote": 1})");
        // Reloading before the write keeps the pending change; not reloading
        // at all (an edit not noticed yet) keeps the edit as well.
        for (bool reload : {true, false}) {
            // In the first round reload() takes width 4 from the file but keeps the pending speed
            // 30 over the file's 5. In the second, 31 is pending and the width is edited to 6 with
            // no reload, so flush() itself must read the file and write 31 with 6.
            if (reload) {
                EXPECT_TRUE(store.reload());
                EXPECT_EQ(store.getDouble("rippleSpeed"), 30.0) << "the change not yet written stays";
                EXPECT_EQ(store.getDouble("rippleWidth"), 4.0);
            } else {
                store.setDouble("rippleSpeed", 31);
                writeFile(R"({"rippleSpeed": 5, "rippleWidth": 6, "myNote": 1})");
            }
            ASSERT_TRUE(store.flush());
            const auto json = fileJson();
            EXPECT_EQ(json["rippleSpeed"], reload ? 30 : 31);
            EXPECT_EQ(json["rippleWidth"], reload ? 4 : 6);
            EXPECT_EQ(json["myNote"], 1);
            // In the second round this is the first time the store can show the edited width, so
            // flush() must also update memory from what it merged.
            EXPECT_EQ(store.getDouble("rippleWidth"), reload ? 4.0 : 6.0) << "memory follows the file written";
        }
    }
    // Read after the destructor has run. A final write from an old copy would bring back width 2
    // or 4.
    EXPECT_EQ(fileJson()["rippleWidth"], 6) << "the final flush writes nothing stale";
}

TEST_F(JsonFileStoreTest, AnEditThatDoesNotParseIsMovedAsideAndTheValuesStay) {
    writeFile(R"({"rippleSpeed": 5})");
    JsonFileDefaultsStore store(path_, logger_, 0);
    // The trailing comma and the missing brace make this invalid JSON, like a file saved halfway
    // through an edit.
    writeFile(R"({"rippleSpeed": 9,)");
    EXPECT_FALSE(store.reload());
    EXPECT_EQ(store.getDouble("rippleSpeed"), 5.0);
    EXPECT_EQ(readFile(path_.string() + ".corrupt"), R"({"rippleSpeed": 9,)");
    EXPECT_TRUE(logger_.lines().size() == 1 && logger_.lines()[0].find("moved it aside") != std::string::npos);
    // After the move no file is left at the path, so the next write has to come from memory. That
    // is why rippleSpeed 5, which was never set here, must appear beside the new width.
    store.setDouble("rippleWidth", 3);
    ASSERT_TRUE(store.waitUntilWritten(10.0));
    EXPECT_EQ(fileJson()["rippleSpeed"], 5);
    EXPECT_EQ(fileJson()["rippleWidth"], 3);
}

TEST_F(JsonFileStoreTest, CorruptFileIsMovedAsideAndLogged) {
    // Nested far deeper than settings ever are: writing it back would recurse
    // once per level.
    const std::string deep =
        "{\"rippleSpeed\": 3, \"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    // An object cut short, an empty file, valid JSON whose top level is not an object, and extreme
    // nesting are all handled alike.
    for (const std::string& text : {std::string("{\"rippleSpeed\": 3,"), std::string(), std::string("[1, 2, 3]"),
                                    std::string("\"just a string\""), deep}) {
        // Removes the .corrupt copy of the previous round; otherwise this round's copy would get a
        // numbered name and the checks below would read the old one.
        fs::remove_all(path_.parent_path());
        logger_.clear();
        writeFile(text);
        {
            JsonFileDefaultsStore store(path_, logger_, 0);
            // The unreadable file has been moved, so the store can go on writing at the original
            // path without losing that text.
            EXPECT_TRUE(store.writable());
            EXPECT_EQ(store.getDouble("rippleSpeed"), std::nullopt) << text.substr(0, 40);
            store.setDouble("rippleWidth", 1.0);
        }
        EXPECT_EQ(readFile(path_.string() + ".corrupt"), text);
        EXPECT_EQ(fileJson()["rippleWidth"], 1.0);
        // One line covers the store's whole life, including the later write.
        ASSERT_EQ(logger_.lines().size(), 1u) << text.substr(0, 40);
        EXPECT_NE(logger_.lines()[0].find("Lumenkey: "), std::string::npos);
        EXPECT_NE(logger_.lines()[0].find("settings.json.corrupt"), std::string::npos);
    }
}

TEST_F(JsonFileStoreTest, ANumberBeyondADoubleCostsOnlyItsOwnKey) {
    struct Case {
        std::string value;            // of "bgSolidRed", as written by hand
        const char* ignoredKey;       // named in the log; nullptr: nothing ignored
        std::optional<double> red;    // what the setting then reads
    };
    // A number too large for a double removes the whole top-level key, even when it sits deep
    // inside that key's value. One too small becomes 0.0 and counts as read. The quoted "1e400" is
    // ordinary text: getDouble finds no number, but nothing is ignored or logged.
    const Case cases[] = {
        {"1e400", "bgSolidRed", std::nullopt},
        {"-1E+400", "bgSolidRed", std::nullopt},
        {"1" + std::string(400, '0'), "bgSolidRed", std::nullopt},  // an integer past every range
        {"[1, {\"deep\": 1e999}]", "bgSolidRed", std::nullopt},              // inside another value
        {"1e-400", nullptr, 0.0},                                              // too small rounds to zero
        {"\"1e400\"", nullptr, std::nullopt},                                 // text, not a number
        {"1.7976931348623157e308", nullptr, 1.7976931348623157e308},          // the largest double
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 40));
        fs::remove_all(path_.parent_path());
        logger_.clear();
        // A key holding a quote and a brace before it: the scan must not lose its place.
        writeFile(std::string(R"({"we\"ird{": "x", "rippleSpeed": 3, "bgSolidRed": )") + c.value +
                  R"(, "centipedeLength": 9, "effectType": "Centipede"})");
        {
            JsonFileDefaultsStore store(path_, logger_, 0);
            EffectSettings settings(store);
            EXPECT_EQ(store.getDouble("bgSolidRed"), c.red);
            // The rest of the file stands.
            EXPECT_EQ(settings.rippleSpeed(), 3.0);
            EXPECT_EQ(settings.centipedeLength(), 9);
            EXPECT_EQ(settings.effectType(), "Centipede");
            EXPECT_EQ(store.getString("we\"ird{"), "x");
        }
        // One unusable number does not make the file corrupt, so it stays in place.
        EXPECT_FALSE(fs::exists(path_.string() + ".corrupt"));
        if (c.ignoredKey != nullptr) {
            ASSERT_EQ(logger_.lines().size(), 1u);
            // The search includes the quotes, so a longer key that merely contains this name does
            // not match.
            EXPECT_NE(logger_.lines()[0].find(std::string("\"") + c.ignoredKey + "\""), std::string::npos)
                << logger_.lines()[0];
        } else {
            EXPECT_TRUE(logger_.lines().empty());
        }
    }
}

TEST_F(JsonFileStoreTest, AnEarlierCorruptCopyIsNotOverwritten) {
    // Opening and at once destroying a store is enough to move the file aside. The second bad file
    // finds .corrupt taken and goes to .corrupt.1, so the first stays readable.
    writeFile("first {");
    { JsonFileDefaultsStore store(path_, logger_, 0); }
    writeFile("second {");
    { JsonFileDefaultsStore store(path_, logger_, 0); }
    EXPECT_EQ(readFile(path_.string() + ".corrupt"), "first {");
    EXPECT_EQ(readFile(path_.string() + ".corrupt.1"), "second {");
}

// A file deleted, or saved without some keys, takes nothing from the live
// settings: they stay, and the file gets them back.
TEST_F(JsonFileStoreTest, AFileGoneOrSavedWithoutSomeKeysCostsNoValue) {
    for (const char* edit : {"", R"({"rippleWidth": 4})"}) {
        SCOPED_TRACE(*edit == '\0' ? "deleted" : edit);
        fs::remove_all(path_.parent_path());
        writeFile(R"({"rippleSpeed": 5, "mine": [1]})");
        JsonFileDefaultsStore store(path_, logger_, 0);
        if (*edit == '\0') {
            fs::remove(path_);
        } else {
            writeFile(edit);
        }
        store.reload();
        EXPECT_EQ(store.getDouble("rippleSpeed"), 5.0);
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(path_) && fileJson().contains("rippleSpeed"); }));
        EXPECT_EQ(fileJson()["mine"][0], 1);
        EXPECT_EQ(store.getDouble("rippleWidth"), *edit == '\0' ? std::nullopt : std::optional(4.0));
    }
}

// Each text that does not parse is kept once, and only the last few of them.
TEST_F(JsonFileStoreTest, EveryBrokenTextIsKeptOnceAndOnlyTheLastFewStay) {
    writeFile(R"({"rippleSpeed": 5})");
    JsonFileDefaultsStore store(path_, logger_, 0);
    std::vector<std::string> texts;
    for (int i = 0; i < kMaxAsideCopies + 3; ++i) {
        texts.push_back("{\"rippleSpeed\": " + std::to_string(i) + ",");
    }
    texts.push_back(texts.back());  // the same text saved again
    for (const std::string& text : texts) {
        writeFile(text);
        store.reload();
        EXPECT_EQ(store.getDouble("rippleSpeed"), 5.0);
    }
    std::vector<std::string> kept;
    for (const std::string& name : filesInDir()) {
        if (name.find(".corrupt") != std::string::npos) {
            kept.push_back(readFile(path_.parent_path() / name));
        }
    }
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> last(texts.end() - 1 - kMaxAsideCopies, texts.end() - 1);
    std::sort(last.begin(), last.end());
    EXPECT_EQ(kept, last);
}

// Something that is no file at the path stops saving only while it is there.
TEST_F(JsonFileStoreTest, SavingResumesOnceARegularFileIsBack) {
    fs::create_directories(path_.parent_path());
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    JsonFileDefaultsStore store(path_, logger_, 0);
    store.setDouble("rippleSpeed", 9);
    EXPECT_FALSE(store.flush());
    fs::remove(path_);
    writeFile(R"({"mine": 1})");
    store.reload();
    ASSERT_TRUE(store.waitUntilWritten(10.0));
    EXPECT_EQ(fileJson()["rippleSpeed"], 9);
    EXPECT_EQ(fileJson()["mine"], 1);
    EXPECT_TRUE(store.writable());
    ASSERT_EQ(logger_.lines().size(), 2u);
    EXPECT_NE(logger_.lines()[1].find("saved to"), std::string::npos) << logger_.lines()[1];
}

TEST_F(JsonFileStoreTest, AFileBackAtThePathIsSaidOnceAndFollowed) {
    fs::create_directories(path_.parent_path());
    fs::create_directories(path_ / "inside");
    JsonFileDefaultsStore store(path_, logger_, 0);
    store.reload();
    EXPECT_FALSE(store.writable());
    fs::remove_all(path_);
    writeFile(R"({"rippleSpeed": 4})");
    store.reload();
    store.reload();
    EXPECT_TRUE(store.writable());
    EXPECT_EQ(store.getDouble("rippleSpeed"), 4.0);
    ASSERT_EQ(logger_.lines().size(), 2u);
    EXPECT_NE(logger_.lines()[0].find("a folder, not a regular file"), std::string::npos) << logger_.lines()[0];
    EXPECT_NE(logger_.lines()[1].find("can be used again"), std::string::npos) << logger_.lines()[1];
}

TEST_F(JsonFileStoreTest, ConcurrentReadsAndWrites) {
    JsonFileDefaultsStore store(path_, logger_, 0);
    EffectSettings settings(store);
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // All threads write this one key, with values from 0 to 3299. A read may return
                // another thread's number, so only the range can be checked, not equality.
                settings.setRippleSpeed(t * 1000 + i);
                // Each thread has a counter of its own, so no other write can come between this
                // one and the read that expects it back.
                store.setInteger("counter" + std::to_string(t), i);
                const double speed = settings.rippleSpeed();
                // Written as a negated range so that NaN, which fails every comparison, also
                // counts as bad.
                if (!(speed >= 0 && speed < 4000)) {
                    bad = true;
                }
                if (store.getInteger("counter" + std::to_string(t)) != i) {
                    bad = true;  // a thread's own last write is what it reads back
                }
                (void)settings.background();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The threads only set an atomic flag; the verdict is given here, after the joins.
    EXPECT_FALSE(bad);
    ASSERT_TRUE(store.waitUntilWritten(10.0));
    const auto json = fileJson();
    for (int t = 0; t < 4; ++t) {
        // The last value of i is 299. The final rippleSpeed is left unchecked because any thread
        // may have written last.
        EXPECT_EQ(json["counter" + std::to_string(t)], 299);
    }
}

} // namespace
} // namespace lumenkey
