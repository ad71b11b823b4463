// The converter under conditions a folder handed to it can produce: a full
// disk, a folder that changes during the pass, very many or very large
// files, names at the length limit, and interruption.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "folder_fixture.h"

namespace {

using namespace std::chrono_literals;

std::string numbered(const char* prefix, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d", prefix, number);
    return name;
}

bool anyTemporaryFile(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator{folder}) {
        if (entry.path().filename().string().starts_with(".pgta-")) return true;
    }
    return false;
}

TEST_F(Folder, SurvivesAFolderThatChangesDuringThePass) {
    constexpr int inputs = 3000;
    for (int i = 0; i < inputs; ++i) put(numbered("PGTA", i), "head" + signature + "tail");

    std::atomic<bool> running{true};
    std::thread mutator{[&] {
        std::mt19937 random{12345};
        for (int step = 0; running && step < 20 * inputs; ++step) {
            const int victim = static_cast<int>(random() % inputs);
            const fs::path path = work / numbered("PGTA", victim);
            std::error_code ignored;
            switch (random() % 6) {
                case 0: fs::remove(path, ignored); break;
                case 1: fs::rename(path, work / numbered("moved", victim), ignored); break;
                case 2: fs::resize_file(path, 0, ignored); break;
                case 3: fs::resize_file(path, 7, ignored); break;
                case 4:
                    if (fs::remove(path, ignored)) fs::create_directory(path, ignored);
                    break;
                default:
                    if (fs::remove(path, ignored)) ::mkfifo(path.c_str(), 0644);
                    break;
            }
            if (step % 16 == 0) std::this_thread::sleep_for(50us);
        }
    }};
    const ProgramRun result = runProgram(work, "timeout 120");
    running = false;
    mutator.join();

    EXPECT_EQ(result.exitStatus, 0);  // 124 had it hung
    std::multiset<std::string> names;
    for (const std::string& line : sortedLines(result.out + result.err)) {
        const std::string name = quotedNameIn(line);
        // A file removed or renamed before its turn passes without a line.
        const bool known = line == converted('"' + name + '"') ||
                           line == skipped('"' + name + '"') ||
                           line == "Failed to read file: \"" + name + "\"" ||
                           (name.ends_with("_img.jpeg") &&
                            (line == "Failed to create output file: \"" + name + "\"" ||
                             line == "Failed to write output file: \"" + name + "\""));
        EXPECT_TRUE(known) << line;
        names.insert(name);
    }
    for (const std::string& name : names) EXPECT_EQ(names.count(name), 1U) << name;
    EXPECT_FALSE(anyTemporaryFile(work));
}

TEST_F(Folder, ConvertsEveryFileOfALargeFolder) {
    constexpr int each = 10000;
    for (int i = 0; i < each; ++i) {
        put(numbered("PGTA", i), "h" + signature + std::to_string(i));
        put(numbered("other", i), signature);
    }
    const Outcome outcome = run();
    EXPECT_EQ(outcome.err, Lines{});
    for (int i = 0; i < each; ++i) {
        const std::string name = numbered("PGTA", i);
        ASSERT_EQ(outcome.files.at(name + "_img.jpeg"), signature + std::to_string(i)) << name;
        ASSERT_TRUE(std::binary_search(outcome.out.begin(), outcome.out.end(),
                                       converted('"' + name + '"')));
    }
    EXPECT_EQ(outcome.out.size(), std::size_t{each});  // no output converted in its own pass
    EXPECT_EQ(outcome.files.count("other00000_img.jpeg"), 0U);
}

// Every outcome a few hundred times, with few descriptors: a handle left
// open on any path, even one per file, would make every later file fail.
// With 8, fewer outputs may wait in a batch than it holds, and the batch is
// published early instead of a file failing.
class LowLimitOnOpenFiles : public Folder, public testing::WithParamInterface<int> {};

TEST_P(LowLimitOnOpenFiles, GivesEveryFileItsLine) {
    constexpr int each = 200;
    // The file size limit holds for the report streams too, which go to
    // files here: 256 KiB leaves room for them.
    // The limit on open files is set by prlimit, for the program alone: the
    // shell itself needs more descriptors than 8 for its redirections.
    const std::string limits =
        "ulimit -f 512; prlimit --nofile=" + std::to_string(GetParam()) + " -- ";
    constexpr std::uintmax_t largerThanTheSizeLimit = 512 * 1024;
    Lines out;
    Lines err;
    Files written;
    for (int i = 0; i < each; ++i) {
        const std::string convertible = numbered("PGTAc", i);
        put(convertible, "x" + signature + std::to_string(i));
        out.push_back(converted('"' + convertible + '"'));
        written[convertible + "_img.jpeg"] = signature + std::to_string(i);

        const std::string noImage = numbered("PGTAs", i);
        put(noImage, "no image " + std::to_string(i));
        out.push_back(skipped('"' + noImage + '"'));

        const std::string locked = numbered("PGTAu", i);
        put(locked, signature);
        fs::permissions(work / locked, fs::perms::none);
        err.push_back("Failed to open file: \"" + locked + "\"");

        const std::string blocked = numbered("PGTAb", i);
        put(blocked, signature);
        fs::create_directory(work / (blocked + "_img.jpeg"));
        err.push_back("Failed to create output file: \"" + blocked + "_img.jpeg\"");

        const std::string unreadable = numbered("PGTAr", i);
        fs::create_symlink("/proc/self/mem", work / unreadable);
        err.push_back("Failed to read file: \"" + unreadable + "\"");

        const std::string tooLarge = numbered("PGTAw", i);
        put(tooLarge, "x" + signature);
        fs::resize_file(work / tooLarge, largerThanTheSizeLimit);
        err.push_back("Failed to write output file: \"" + tooLarge + "_img.jpeg\"");

        fs::create_directory(work / numbered("PGTAdir", i));
        ASSERT_TRUE(makeFifo(work / numbered("PGTAfifo", i)));
        fs::create_symlink(numbered("PGTAfifo", i), work / numbered("PGTAlink", i));
    }
    fs::permissions(work, fs::perms{0777});
    expectRun(out, err, written, limits + asAnotherUser());
}

INSTANTIATE_TEST_SUITE_P(Descriptors, LowLimitOnOpenFiles, testing::Values(32, 8),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param);
                         });

TEST_F(Folder, EndsTheImgChainAtTheNameLengthLimit) {
    put("PGTA" + std::string(200, 'n'), signature);
    bool reachedLimit = false;
    for (int round = 0; round < 30 && !reachedLimit; ++round) {
        const ProgramRun result = runProgram(work, "timeout 60");
        ASSERT_EQ(result.exitStatus, 0) << "round " << round;
        for (const std::string& line : sortedLines(result.err)) {
            ASSERT_TRUE(line.starts_with("Failed to create output file: \"PGTA")) << line;
            reachedLimit = true;
        }
    }
    EXPECT_TRUE(reachedLimit);
    EXPECT_FALSE(anyTemporaryFile(work));
    for (const auto& [name, content] : files()) EXPECT_EQ(content, signature) << name;
}

TEST_F(Folder, HandlesEmptyTinyAndHugeSparseInputsTogether) {
    const Bytes tail = signature + "after three gigabytes of holes";
    put("PGTAzero", "");
    put("PGTAeleven", signature.substr(0, 11));
    {
        std::ofstream out{work / "PGTAhuge", std::ios::binary};
        out.seekp(std::streamoff{3} << 30U);
        out << tail;
    }
    const ProgramRun result = runProgram(work);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(sortedLines(result.out),
              sortedLines(converted("\"PGTAhuge\"") + "\n" + skipped("\"PGTAeleven\"") + "\n" +
                          skipped("\"PGTAzero\"") + "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(work / "PGTAhuge_img.jpeg"), tail);
    EXPECT_EQ(fs::file_size(work / "PGTAhuge"), (std::uintmax_t{3} << 30U) + tail.size());
    EXPECT_FALSE(fs::exists(work / "PGTAzero_img.jpeg"));
    EXPECT_FALSE(fs::exists(work / "PGTAeleven_img.jpeg"));
}

// A read error in the middle of a copy, forced where the copy reads: in
// the kernel's copy and in the buffered one (reads of 64 KiB and more; the
// search reads with read, not pread, and still works). Each of a few
// hundred files fails with an output already begun, under a low limit on
// open files: neither handle may stay open.
struct CopyReadErrorCase {
    const char* label;
    const char* refusals;
};

class CopyReadError : public Folder, public testing::WithParamInterface<CopyReadErrorCase> {};

TEST_P(CopyReadError, IsReportedAndKeepsTheEarlierOutput) {
    Lines err;
    for (int i = 0; i < 200; ++i) {
        const std::string name = numbered("PGTAbad", i);
        put(name, "x" + signature + "new");
        err.push_back("Failed to read file: \"" + name + "\"");
    }
    put("PGTAbad00000_img.jpeg", signature + "earlier");  // itself an input, failing the same way
    err.push_back("Failed to read file: \"PGTAbad00000_img.jpeg\"");
    put("PGTAnone", "no image");
    expectRun({skipped("\"PGTAnone\"")}, err, {},
              "ulimit -n 32; " + shellQuote(PGTA2JPEG_REFUSE_SYSCALLS) + " " + GetParam().refusals);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, CopyReadError,
    testing::Values(CopyReadErrorCase{"buffered", "copy_file_range:ENOSYS,pread64:EIO"},
                    CopyReadErrorCase{"in_the_kernel", "copy_file_range:EIO,pread64:EIO"}),
    [](const testing::TestParamInfo<CopyReadErrorCase>& info) { return info.param.label; });

// The program's command line for execv, made before a fork: a forked child
// of a process with threads must not allocate.
class ExecCommand {
public:
    ExecCommand() : words_(programCommand()) {
        for (std::string& word : words_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
    }
    [[noreturn]] void exec() const {
        ::execv(pointers_[0], pointers_.data());
        ::_exit(127);
    }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Runs the program with the output of `prepare` (run in the child, which
// then execs the program there) as its working directory; stdout and
// stderr go to files in `streams`.
template <typename Prepare>
ProgramRun runAfter(const fs::path& streams, Prepare prepare) {
    const ExecCommand program;
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        const int out = ::open((streams / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open((streams / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (prepare()) program.exec();
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ProgramRun run;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = run.rawOut = readFile(streams / "stdout");
    run.err = run.rawErr = readFile(streams / "stderr");
    return run;
}

TEST_F(Folder, KeepsConvertingIntoAFolderRenamedDuringThePass) {
    // The signature first, then a GiB of holes to write out: a long copy,
    // during which the folder is renamed.
    {
        std::ofstream out{work / "PGTAbig", std::ios::binary};
        out << signature;
        out.seekp(std::streamoff{1} << 30U);
        out << "end";
    }
    constexpr int small = 20;
    for (int i = 0; i < small; ++i) put(numbered("PGTAs", i), "x" + signature + std::to_string(i));
    const fs::path moved = root / "moved";
    std::atomic<bool> renamed{false};
    std::thread mover{[&] {
        for (int wait = 0; wait < 20000 && !renamed; ++wait) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator{work, ignored}) {
                if (fs::file_size(entry.path(), ignored) > (std::uintmax_t{1} << 20U) &&
                    entry.path().filename().string().starts_with(".pgta-")) {
                    fs::rename(work, moved);
                    renamed = true;
                    break;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }};
    const ProgramRun result = runProgram(work);
    mover.join();
    ASSERT_TRUE(renamed) << "the big output was never seen being written";
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(work)) << "something was created under the old name";
    EXPECT_EQ(fs::file_size(moved / "PGTAbig_img.jpeg"), (std::uintmax_t{1} << 30U) + 3);
    for (int i = 0; i < small; ++i) {
        EXPECT_EQ(readFile(moved / (numbered("PGTAs", i) + "_img.jpeg")),
                  signature + std::to_string(i));
    }
    EXPECT_FALSE(anyTemporaryFile(moved));
}

TEST_F(Folder, ConvertsInAFolderDeeperThanPathMax) {
    // 20 levels of 250-character names: about 5,000 bytes of path, reached
    // and used only by relative steps.
    const std::string level(250, 'd');
    constexpr int depth = 20;
    int folder = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(folder, level.c_str(), 0755), 0);
        const int deeper = ::openat(folder, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        ASSERT_GE(deeper, 0);
        folder = deeper;
    }
    const auto putDeep = [&](const char* name, const Bytes& content) {
        const int file = ::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        ::close(file);
    };
    putDeep("PGTAdeep", "x" + signature + "deep");
    putDeep("PGTAnot", "no image");
    const fs::path workPath = work;
    const ProgramRun result = runAfter(root, [&] {
        if (::chdir(workPath.c_str()) != 0) return false;
        for (int i = 0; i < depth; ++i) {
            if (::chdir(level.c_str()) != 0) return false;
        }
        return true;
    });
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(sortedLines(result.out),
              sortedLines(converted("\"PGTAdeep\"") + "\n" + skipped("\"PGTAnot\"") + "\n"));
    EXPECT_EQ(result.err, "");
    const int output = ::openat(folder, "PGTAdeep_img.jpeg", O_RDONLY);
    ASSERT_GE(output, 0);
    char content[64] = {};
    const ssize_t size = ::read(output, content, sizeof content);
    EXPECT_EQ(Bytes(content, static_cast<std::size_t>(std::max<ssize_t>(size, 0))),
              signature + "deep");
    ::close(output);
    EXPECT_NE(::faccessat(folder, "PGTAnot_img.jpeg", F_OK, 0), 0);
    for (const char* name : {"PGTAdeep", "PGTAnot", "PGTAdeep_img.jpeg"})
        ::unlinkat(folder, name, 0);
    ::close(folder);
    // Too deep for removal by path: take the levels away from the bottom up.
    for (int levels = depth; levels > 0; --levels) {
        int parent = ::open(work.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 1; i < levels && parent >= 0; ++i) {
            const int deeper = ::openat(parent, level.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(parent);
            parent = deeper;
        }
        ASSERT_GE(parent, 0);
        EXPECT_EQ(::unlinkat(parent, level.c_str(), AT_REMOVEDIR), 0);
        ::close(parent);
    }
}

struct InterruptCase {
    const char* label;
    int signalNumber;
    bool folderRenamedFirst;  // while the output is being written
};

class Interrupted : public Folder, public testing::WithParamInterface<InterruptCase> {
protected:
    // Small inputs, then one whose output takes long to write (holes read
    // fast but must be written out in full), listed after them: while it is
    // written, the outputs of the small ones wait in the batch. The folder
    // is listed here as the program will list it, so the long one can be
    // chosen among names made first.
    std::string putSmallInputsThenALongOne(std::uintmax_t longSize) {
        for (int i = 0; i < 8; ++i) put(numbered("PGTAsmall", i), signature + std::to_string(i));
        std::string last;
        const std::unique_ptr<DIR, int (*)(DIR*)> listing{::opendir(work.c_str()), ::closedir};
        while (const dirent* entry = ::readdir(listing.get())) {
            if (std::string_view{entry->d_name}.starts_with("PGTA")) last = entry->d_name;
        }
        std::ofstream out{work / last, std::ios::binary | std::ios::trunc};
        out << signature;
        out.seekp(static_cast<std::streamoff>(longSize));
        out << "end";
        return last;
    }

    // Starts the program in the folder with `signalNumber` as `disposition`,
    // an empty mask and no core file, as from a terminal whatever the test
    // runner's own settings.
    pid_t start(int signalNumber, sighandler_t disposition) const {
        const ExecCommand program;
        const pid_t child = ::fork();
        if (child != 0) return child;
        ::signal(signalNumber, disposition);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        if (::chdir(work.c_str()) == 0) program.exec();
        ::_exit(127);
    }

    // Waits until the long output is being written; the number of
    // temporary files then, which is one more than the outputs waiting.
    std::size_t temporaryFilesOnceWriting() const {
        for (int wait = 0; wait < 5000; ++wait) {
            std::this_thread::sleep_for(1ms);
            std::size_t temporaries = 0;
            bool writing = false;
            std::error_code gone;  // a small one's may be renamed meanwhile
            for (const auto& entry : fs::directory_iterator{work}) {
                if (!entry.path().filename().string().starts_with(".pgta-")) continue;
                ++temporaries;
                writing = writing || fs::file_size(entry.path(), gone) > 1U << 20U;
            }
            if (writing) return temporaries;
        }
        return 0;
    }
};

TEST_P(Interrupted, RemovesEveryTemporaryFileAndKeepsTheEarlierOutput) {
    const int signalNumber = GetParam().signalNumber;
    const std::string longInput = putSmallInputsThenALongOne(std::uintmax_t{8} << 30U);
    const Bytes earlier = signature + "earlier";
    put(longInput + "_img.jpeg", earlier);

    const pid_t child = start(signalNumber, SIG_DFL);
    ASSERT_GE(child, 0);
    const std::size_t temporaries = temporaryFilesOnceWriting();
    fs::path folder = work;
    if (GetParam().folderRenamedFirst) {
        folder = root / "moved";
        fs::rename(work, folder);
    }
    ::kill(child, signalNumber);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_GT(temporaries, 0U) << "the program never started writing";
    EXPECT_GT(temporaries, 4U) << "too few outputs were waiting in the batch";
    // Ended by that same signal, as its sender expects.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_EQ(readFile(folder / (longInput + "_img.jpeg")), earlier);
    EXPECT_FALSE(anyTemporaryFile(folder));
}

// Every signal that ends a process by default and that a program may catch
// (the faults' own, SIGSEGV and the like, are a crash).
INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    testing::Values(
        InterruptCase{"SIGINT", SIGINT, false}, InterruptCase{"SIGTERM", SIGTERM, false},
        InterruptCase{"SIGTERM_in_a_renamed_folder", SIGTERM, true},
        InterruptCase{"SIGHUP", SIGHUP, false}, InterruptCase{"SIGQUIT", SIGQUIT, false},
        InterruptCase{"SIGUSR1", SIGUSR1, false}, InterruptCase{"SIGUSR2", SIGUSR2, false},
        InterruptCase{"SIGALRM", SIGALRM, false}, InterruptCase{"SIGVTALRM", SIGVTALRM, false},
        InterruptCase{"SIGPROF", SIGPROF, false}, InterruptCase{"SIGXCPU", SIGXCPU, false},
        InterruptCase{"SIGPIPE", SIGPIPE, false}, InterruptCase{"SIGIO", SIGIO, false},
        InterruptCase{"SIGPWR", SIGPWR, false}, InterruptCase{"SIGSTKFLT", SIGSTKFLT, false},
        InterruptCase{"SIGRTMIN", SIGRTMIN, false},
        InterruptCase{"SIGRTMIN_plus_5", SIGRTMIN + 5, false},
        InterruptCase{"SIGRTMAX", SIGRTMAX, false}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.label; });

// As under nohup: a signal ignored when the program starts stays ignored,
// and the pass goes on when the terminal closes.
TEST_F(Interrupted, GoesOnThroughASignalIgnoredWhenItStarted) {
    constexpr std::uintmax_t longSize = std::uintmax_t{256} << 20U;
    const std::string longInput = putSmallInputsThenALongOne(longSize);
    const pid_t child = start(SIGHUP, SIG_IGN);
    ASSERT_GE(child, 0);
    const std::size_t temporaries = temporaryFilesOnceWriting();
    // Stopped first, so that the signal finds it in the middle of the pass.
    ::kill(child, SIGSTOP);
    ::kill(child, SIGHUP);
    ::kill(child, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_GT(temporaries, 0U) << "the program never started writing";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fs::file_size(work / (longInput + "_img.jpeg")), longSize + 3);
    for (int i = 0; i < 8; ++i) {
        const std::string small = numbered("PGTAsmall", i);
        if (small != longInput) {
            EXPECT_EQ(readFile(work / (small + "_img.jpeg")), signature + std::to_string(i));
        }
    }
    EXPECT_FALSE(anyTemporaryFile(work));
}

}  // namespace
