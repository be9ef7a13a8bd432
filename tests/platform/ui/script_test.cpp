// The sample program driven by scripts, as the real program is in end-to-end tests, and a
// screenshot of it on a virtual X server.
#include "fixtures/file_text.h"
#include "fixtures/process.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Runs the sample as a child process and judges it from outside, by exit status, transcript and
// standard error. A test gets its own temporary directory, which holds the script and the
// transcript and also serves as the device root. Spawn writes the script and starts the program,
// Wait collects the outcome, and Start does both for tests that need nothing in between. A script
// that runs to its end gives status 0, while one that does not fit what the program does gives 3
// and an error naming the script line.
struct Outcome {
    int status = -1; // exit status, -1 when killed or not run
    std::string transcript;
    std::string errors;
};

class Sample : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so it needs a writable string, and the
        // pattern then holds the real directory name.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ui-script-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Starts the sample with the script (and extra arguments, a command prefix, a Qt
    // platform); its standard error is captured.
    std::unique_ptr<fixtures::Process> Spawn(const std::string &script,
                                             std::vector<std::string> args = {},
                                             const std::vector<std::string> &prefix = {},
                                             const char *platform = "offscreen") {
        std::string scriptPath = dir + "/script.txt", transcriptPath = dir + "/transcript.txt";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the child starts.
        std::ofstream(scriptPath) << script;
        fixtures::ProcessOptions options;
        options.env = {{"ORBIMUX_UI_SCRIPT", scriptPath},
                       {"ORBIMUX_UI_TRANSCRIPT", transcriptPath},
                       {"ORBIMUX_DEVICE_ROOT", dir},
                       {"QT_QPA_PLATFORM", platform}};
        options.searchPath = true;
        options.err = fixtures::Stream::Capture;
        // The first word of the joined line becomes the program and the rest its arguments. With a
        // prefix such as xvfb-run, that is the program and the sample's path is one of its
        // arguments; such a bare name is why searchPath is set.
        std::vector<std::string> all = prefix;
        all.push_back(UI_SAMPLE_PATH);
        all.insert(all.end(), args.begin(), args.end());
        // Copied, because the erase below removes the element.
        const std::string program = all.front();
        all.erase(all.begin());
        return std::make_unique<fixtures::Process>(program, all, options);
    }

    // Waits up to 60 s for the process and collects its status, transcript and errors.
    Outcome Wait(fixtures::Process &sample) {
        Outcome run;
        int status = sample.Wait(60000);
        if (sample.TimedOut()) {
            ADD_FAILURE() << "the sample did not end within 60 s";
            // Still the default outcome, status -1 with empty texts, so the caller's own checks
            // fail too.
            return run;
        }
        run.status = status;
        // Read after the process has ended, when the last line, "exit 0" on success, has been
        // written.
        run.transcript = fixtures::FileText(dir + "/transcript.txt");
        run.errors = sample.Errors();
        return run;
    }

    Outcome Start(const std::string &script, std::vector<std::string> args = {},
                  const std::vector<std::string> &prefix = {}, const char *platform = "offscreen") {
        // The temporary process object lives until the full expression ends, so it outlasts the
        // wait.
        return Wait(*Spawn(script, std::move(args), prefix, platform));
    }
    std::string dir;
};

// Button ids are the standard ones: 1 is OK and 7 is No. Entry 1 of the combo box, counted from
// zero, is 9600, and button 1011 is the second of its group, hence "Modo: 1". The transcript drops
// comments and blank lines, adds the dialog's title or the box's text, and writes line breaks as
// \n.
TEST_F(Sample, ScriptOpensTheDialogSetsControlsAnswersTheBoxAndCloses) {
    Outcome run =
        Start("# the options dialog, then its message box\n"
              "after 400: command 32772\n"
              "dialog 132: check 1003 on; text 1020 Tucan; select 1030 1; click 1011; click 1\n"
              "messagebox: click 1   # Aceptar\n"
              "\n"
              "after 300: command 32773\n"
              "messagebox: click 7\n"
              "after 200: close\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.transcript,
              "after 400: command 32772\n"
              "dialog 132 \"Opciones\": check 1003 on; text 1020 Tucan; select 1030 1; click 1011; "
              "click 1\n"
              "messagebox \"Grabar: 1\\nModo: 1\\nNombre: Tucan\\nVelocidad: 9600\": click 1\n"
              "after 300: command 32773\n"
              "messagebox \"¿Salir de la muestra?\": click 7\n"
              "after 200: close\n"
              "exit 0\n");
}

// A dialog seen again after the box above it closed, the file dialog and a popup.
TEST_F(Sample, ScriptActsOnTheDialogBelowAFileDialogAndAPopup) {
    std::ofstream(dir + "/track.LOG") << "$GPRMC\r\n";
    // Host files appear to the program below \Host, so a host directory /tmp/a becomes
    // \Host\tmp\a.
    std::string device = "\\Host" + dir;
    for (char &c : device)
        if (c == '/')
            c = '\\';
    // Box texts are transcribed with doubled backslashes, whereas the script's own choose line is
    // repeated as written. Both forms of the path are therefore needed below.
    std::string escaped;
    for (char c : device + "\\track.LOG")
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // Button 1040 opens a box above the dialog; once that closes, the dialog is matched a second
    // time. It is then cancelled, so no box with the values follows. The name is chosen without an
    // extension and gets LOG from the dialog's default, and popup item 1, counted from zero, has
    // id 32901.
    Outcome run = Start("after 300: command 32772\n"
                        "dialog 132: click 1040\n"
                        "messagebox: click 1\n"
                        "dialog 132: check 1003 on; click 2\n"
                        "after 100: command 32774\n"
                        "filedialog: choose " +
                        device +
                        "\\track\n"
                        "messagebox: click 1\n"
                        "after 100: command 32775\n"
                        "popup: choose 1\n"
                        "messagebox: click 1\n"
                        "after 100: close\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.transcript, "after 300: command 32772\n"
                              "dialog 132 \"Opciones\": click 1040\n"
                              "messagebox \"Prueba de velocidad\": click 1\n"
                              "dialog 132 \"Opciones\": check 1003 on; click 2\n"
                              "after 100: command 32774\n"
                              "filedialog: choose " +
                                  device +
                                  "\\track\n"
                                  "messagebox \"" +
                                  escaped +
                                  "\": click 1\n"
                                  "after 100: command 32775\n"
                                  "popup: choose 1\n"
                                  "messagebox \"Conexión 32901\": click 1\n"
                                  "after 100: close\n"
                                  "exit 0\n");
}

TEST_F(Sample, MismatchedLineExitsWithStatusThreeNamingTheLine) {
    Outcome run = Start("after 300: command 32772\n"
                        "messagebox: click 1\n"
                        "after 100: close\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.errors.find("line 2"), std::string::npos) << run.errors;
    EXPECT_NE(run.transcript.find("dialog 132 \"Opciones\": unexpected"), std::string::npos)
        << run.transcript;
}

TEST_F(Sample, ScriptLeftUnfinishedAtExitFails) {
    Outcome run = Start("after 200: close\n"
                        "dialog 132: click 2\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.errors.find("line 2"), std::string::npos) << run.errors;
}

TEST_F(Sample, ActionOnAMissingControlFails) {
    Outcome run = Start("after 200: command 32772\n"
                        "dialog 132: click 4711\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.errors.find("line 2"), std::string::npos) << run.errors;
}

TEST_F(Sample, TerminationSignalActsAsTheCloseBox) {
    // The first line's transcript entry shows that the program runs; then SIGTERM closes it.
    std::string transcript = dir + "/transcript.txt";
    // The sample maps no command 0, so this line does nothing but leave a transcript entry.
    std::unique_ptr<fixtures::Process> sample = Spawn("after 50: command 0\n");
    ASSERT_TRUE(sample->Started());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms for at most 30 s. A signal that arrived before the program handles SIGTERM
    // would kill it by default instead of closing its window.
    while (fixtures::FileText(transcript).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(sample->Pid(), SIGTERM);
    Outcome run = Wait(*sample);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.transcript, "after 50: command 0\nexit 0\n");
}

// The window as a virtual X server shows it, kept as a build artefact.
TEST_F(Sample, ScreenshotUnderXvfbIsNotBlank) {
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed";
    std::filesystem::create_directories(UI_ARTIFACTS_DIR);
    std::string png = std::string(UI_ARTIFACTS_DIR) + "/sample-window.png";
    // An image left by an earlier run must not pass for a new one.
    std::filesystem::remove(png);
    // Display numbers from 90 to 489, spread by process id to keep parallel runs apart: id 1234
    // gives 124. The -a option lets xvfb-run move on if the number is taken.
    std::string server = std::to_string(90 + getpid() % 400);
    // The script is empty because the sample closes itself after saving the screenshot.
    Outcome run = Start("", {"--screenshot", png},
                        {"xvfb-run", "-a", "-n", server, "-s", "-screen 0 640x480x24"}, "xcb");
    ASSERT_EQ(run.status, 0) << run.errors;
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull()) << png;
    EXPECT_GE(image.width(), 200);
    EXPECT_GE(image.height(), 300);
    std::set<QRgb> colours;
    // Every third pixel each way is enough to count colours, as the white ground and the yellow
    // band are large areas.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GE(colours.size(), 4u) << "a blank screenshot has a single colour";
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x)
            red = qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 60;
    EXPECT_TRUE(red) << "the view's red heading line";
}

} // namespace
