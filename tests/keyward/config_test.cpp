// Where the store is, as the configuration files say: the admin command run
// with a system file and a user file of the test's own.
#include <sys/stat.h>

#include <fstream>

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

}  // namespace
