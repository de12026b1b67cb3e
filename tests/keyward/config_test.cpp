// Where the store is, as the configuration files say: the admin command run
// with a system file and a user file of the test's own; and the example file
// the packages install, read by libsetbank itself.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "setbank.h"
#include "settings.h"
#include "support.h"

using namespace kwtest;

namespace {

class ConfigTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        unsetenv("KEYWARD_DB");
        m_system = (m_dir / "system.conf").string();
        setenv("SETBANK_SYSTEM_FILE", m_system.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        std::filesystem::create_directories(m_dir / "config" / "varnock");
        m_user = (m_dir / "config" / "varnock" / "varnock.conf").string();
    }
    void TearDown() override {
        unsetenv("SETBANK_SYSTEM_FILE");
        unsetenv("XDG_CONFIG_HOME");
        StoreTest::TearDown();
    }
    static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }
    RunResult users() { return run(KEYWARD_CLI, {"init", "--password-stdin"}, "pw\n"); }

    std::string m_system;
    std::string m_user;
};

TEST_F(ConfigTest, TheUserFileWinsOverTheSystemFileAndKeywardDbOverBoth) {
    const std::string a = (m_dir / "a.db").string();
    const std::string b = (m_dir / "b.db").string();
    write(m_system, "; the site's store\n[store]\nlocation = " + a + "\n");
    ASSERT_EQ(users().exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(a));

    write(m_user, "[store]\n  location=" + b + "   ; mine\n");
    ASSERT_EQ(users().exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(b));

    setenv("KEYWARD_DB", m_dbPath.c_str(), 1);
    ASSERT_EQ(users().exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(m_dbPath));
}

TEST_F(ConfigTest, ABadFileIsRefusedNamingFileAndLine) {
    struct Case {
        const char* text;
        mode_t mode;
        std::string error;  // after "FILE:"
    };
    const std::string pw = "a password in a file every user may read";
    const Case cases[] = {
        {"[store]\nlocation = /x.db\ncolour = red\n", 0644, "3: unknown setting colour"},
        {"[store]\n\nthis is no setting\n", 0644, "3: not a [section]"},
        {"[stor]\nlocation = /x.db\n", 0644, "2: unknown setting location in section [stor]"},
        {"[store]\nlocation = keyward.db\n", 0644,
         "2: store location must be \"system\", an absolute"},
        {"[store]\nlocation = postgresql://station:secret@db/varnock\n", 0644, "2: " + pw},
        {"[store]\nlocation = postgresql://db/varnock?sslmode=require&password=x\n", 0604,
         "2: " + pw},
        {"[offline]\ndays = 7\ndays = a week\n", 0644,
         "3: offline days must be a whole number from 0 to 3650"},
        {"[offline]\ndays = 3651\n", 0644, "2: offline days must be a whole number"},
        {"[offline]\nfolder = offline\n", 0644, "2: the offline folder must be an absolute path"},
    };
    for (const Case& c : cases) {
        write(m_user, c.text, c.mode);
        const auto r = users();
        EXPECT_EQ(r.exitCode, 1) << c.text;
        EXPECT_NE(r.err.find("bad configuration: " + m_user + ":" + c.error), std::string::npos)
            << c.text << r.err;
        EXPECT_FALSE(std::filesystem::exists("/x.db"));
    }
}

TEST_F(ConfigTest, APasswordIsAcceptedInAFileOthersCannotReadAndNeverShown) {
    // Accepted by the configuration, then refused by the unreachable server,
    // whose location is named without the password.
    for (const std::string uri : {"postgresql://s:Secret1@127.0.0.1:1/varnock",
                                  "postgresql://s@127.0.0.1:1/varnock?password=Secret1&port=1"}) {
        write(m_user, "[store]\nlocation = " + uri + "\n", 0600);
        const auto r = users();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("keyward: postgresql://s"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Secret1"), std::string::npos) << r.err;
    }
}

TEST_F(ConfigTest, ALineLongerThanTheParserReadsIsRefusedUnderItsOwnNumber) {
    // A location of `length` bytes on line 3, in a folder of its own.
    const auto lineOf = [&](std::size_t length) {
        const std::string key = "location = ";
        std::string folder = m_dir.string();
        const std::size_t size = length - key.size() - std::string("/k.db").size();
        while (folder.size() < size) folder += folder.size() % 100 == 0 ? '/' : 'd';
        std::filesystem::create_directories(folder);
        return key + folder + "/k.db";
    };
    write(m_user, "; the site's store\n[store]\n" + lineOf(400) + "\n");
    const auto refused = users();
    EXPECT_EQ(refused.exitCode, 1);
    const std::string why = "bad configuration: " + m_user + ":3: line longer than ";
    const auto at = refused.err.find(why);
    ASSERT_NE(at, std::string::npos) << refused.err;

    // The longest line it names is read whole.
    const std::size_t longest = std::stoul(refused.err.substr(at + why.size()));
    ASSERT_GT(longest, 100u);
    const std::string line = lineOf(longest);
    write(m_user, "[store]\n" + line + "\r\n");
    EXPECT_EQ(users().exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(line.substr(line.find('/'))));
}

// As installed the example sets nothing; each setting in it, its '#'
// removed and nothing else, is accepted and read back; and it shows every
// setting the library knows, so that neither can drift from the other.
TEST_F(ConfigTest, TheExampleFileShowsEverySettingAndEachIsAccepted) {
    std::ostringstream read;
    read << std::ifstream(VARNOCK_CONF).rdbuf();
    const std::string example = read.str();
    ASSERT_NE(example.find("[store]"), std::string::npos) << VARNOCK_CONF;
    const auto reload = [&](const std::string& text) {
        write(m_system, text);
        char why[512] = "";
        return setbank_reload() == 0 ? std::string() : (setbank_error(why, sizeof why), why);
    };
    const auto get = [](const std::string& section, const std::string& key) {
        char value[512];
        return setbank_get(section.c_str(), key.c_str(), value, sizeof value) >= 0
                   ? std::optional<std::string>(value)
                   : std::nullopt;
    };

    using Name = std::pair<std::string, std::string>;  // section, key
#define SETBANK_NAME(section, key, refuse) Name{section, key},
    const std::set<Name> known = {SETBANK_SETTINGS(SETBANK_NAME)};
#undef SETBANK_NAME
    ASSERT_EQ(reload(example), "");
    for (const auto& [section, key] : known) EXPECT_EQ(get(section, key), std::nullopt) << key;

    static const std::regex section(R"(^\[(.*)\]$)");
    static const std::regex setting(R"(^#([A-Za-z_]+) = (.*)$)");
    std::set<Name> shown;
    std::string current;
    std::size_t start = 0;
    for (std::size_t end; (end = example.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = example.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, section)) current = m[1];
        if (!std::regex_match(line, m, setting)) continue;
        shown.insert({current, m[1]});
        std::string edited = example;
        edited.erase(start, 1);
        EXPECT_EQ(reload(edited), "") << line;
        EXPECT_EQ(get(current, m[1]), std::optional<std::string>(m[2])) << line;
    }
    EXPECT_EQ(shown, known) << "the example and libsetbank know different settings";
    ASSERT_EQ(reload(""), "");
}

}  // namespace
