// The daemon's log in process: severity prefixes on the journal's stream, time-stamped lines
// in a file moved aside at its cap, and a log file that cannot be written refused. The file
// mode stays for the rest of the process, so its test comes last.
#include "devices/devmgr/log.h"

#include "fixtures/file_text.h"
#include "fixtures/device_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Standard error on a file for the life of the object.
class StderrToFile {
public:
    explicit StderrToFile(const std::string &path) {
        saved_ = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrToFile() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(DevmgrLog, OnTheJournalsStreamEachLineCarriesItsSeverity) {
    fixtures::DeviceRoot root;
    const std::string path = root.Host("journal.txt");
    {
        StderrToFile redirect(path);
        struct stat st;
        ASSERT_EQ(0, fstat(STDERR_FILENO, &st));
        std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        setenv("JOURNAL_STREAM", stream.c_str(), 1);
        devmgr::Log("serving %s", "/r");
        devmgr::LogWarning("refused a client of uid %d", 7);
        devmgr::LogError("cannot listen");
        setenv("JOURNAL_STREAM", "1:2", 1); // another stream: plain lines again
        devmgr::Log("plain");
        unsetenv("JOURNAL_STREAM");
    }
    EXPECT_EQ("<6>serving /r\n<4>refused a client of uid 7\n<3>cannot listen\ndevmgr: plain\n",
              fixtures::FileText(path));
}

TEST(DevmgrLog, AFileThatCannotBeWrittenIsRefusedByName) {
    std::string error;
    EXPECT_FALSE(devmgr::LogToFile("/nonexistent-folder/devmgr.log", 1000, &error));
    EXPECT_NE(std::string::npos, error.find("/nonexistent-folder/devmgr.log: No such file"))
        << error;
}

TEST(DevmgrLog, AFileGetsTimeStampedLinesAndIsMovedAsideAtItsCap) {
    fixtures::DeviceRoot root;
    const std::string path = root.Host("devmgr.log");
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z devmgr: line \d+\n)");
    {
        StderrToFile keep(root.Host("stderr.txt")); // what the test's own stderr was
        std::string error;
        ASSERT_TRUE(devmgr::LogToFile(path, 300, &error)) << error;
        for (int i = 0; i < 20; ++i)
            devmgr::Log("line %d", i);
        std::fputs("written by something else\n", stderr); // stderr is the log now
        std::fflush(stderr);
    }
    struct stat st;
    ASSERT_EQ(0, stat((path + ".1").c_str(), &st)) << "moved aside at the cap";
    EXPECT_NE(0, stat((path + ".2").c_str(), &st)) << "one old file only";
    const std::string current = fixtures::FileText(path), old = fixtures::FileText(path + ".1");
    EXPECT_LE(old.size(), 300u + 64);
    EXPECT_NE(std::string::npos, current.find("devmgr: line 19\n"));
    EXPECT_NE(std::string::npos, current.find("written by something else\n"));
    // Every line of the log survives in one of the two files, whole and stamped.
    std::string all = old + current;
    size_t start = 0, found = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start) + 1;
        std::string one = all.substr(start, end - start);
        if (one.find("devmgr: line") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(one, line)) << one;
            ++found;
        }
        start = end;
    }
    EXPECT_GE(found, 10u); // what rotated away before .1 was made again is gone
}

} // namespace
