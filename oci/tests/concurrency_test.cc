// Two sessions on one database, in one process and in two processes:
// auto-commit, commit and rollback visibility, read consistency of an open
// result, bounded waits between writers, and FOR UPDATE NOWAIT conflicts.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "oci_test_util.h"

using oci_test::Conn;
using oci_test::Flat;

namespace {

// Writers give up after one second here, so conflicts end quickly.
class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    oci_test::WriteFile(oci_test::Home() + "/oracle.ini", "[Options]\nLockWait=1\n");
    alias_ = oci_test::NewDatabase("conc");
    Conn sys("system/manager@" + alias_);
    sys.Ok("CREATE USER ogr IDENTIFIED BY ogr");
    Conn c("ogr/ogr@" + alias_);
    c.Ok("CREATE TABLE T (K NUMBER(5), V VARCHAR2(10))");
    c.Ok("CREATE UNIQUE INDEX T_K ON T (K)");
    c.Ok("INSERT INTO T VALUES (1, 'one')");
  }
  std::string logon() const { return "ogr/ogr@" + alias_; }
  std::string alias_;
};

std::vector<std::string> Values(Conn& c) { return Flat(c.Query("SELECT V FROM T ORDER BY K")); }

TEST_F(Concurrency, AutoCommitIsVisibleAtOnce) {
  Conn a(logon()), b(logon());
  a.Ok("INSERT INTO T VALUES (2, 'two')");
  EXPECT_EQ(Values(b), (std::vector<std::string>{"one", "two"}));
}

TEST_F(Concurrency, TransactionVisibleOnlyAfterCommit) {
  Conn a(logon()), b(logon());
  ASSERT_EQ(ocof(a.lda()), 0);
  a.Ok("UPDATE T SET V = 'uno' WHERE K = 1");
  a.Ok("INSERT INTO T VALUES (2, 'two')");
  EXPECT_EQ(Values(a), (std::vector<std::string>{"uno", "two"}));  // its own changes
  EXPECT_EQ(Values(b), (std::vector<std::string>{"one"}));
  ASSERT_EQ(ocom(a.lda()), 0);
  EXPECT_EQ(Values(b), (std::vector<std::string>{"uno", "two"}));
  a.Ok("DELETE FROM T WHERE K = 2");
  ASSERT_EQ(orol(a.lda()), 0);
  EXPECT_EQ(Values(b), (std::vector<std::string>{"uno", "two"}));
  ASSERT_EQ(ocon(a.lda()), 0);
  a.Ok("DELETE FROM T WHERE K = 2");
  EXPECT_EQ(Values(b), (std::vector<std::string>{"uno"}));
}

TEST_F(Concurrency, WritersWaitThenGiveUpAndNowaitFailsAtOnce) {
  Conn a(logon()), b(logon());
  ASSERT_EQ(ocof(a.lda()), 0);
  a.Ok("UPDATE T SET V = 'mine' WHERE K = 1");
  EXPECT_EQ(b.Exec("UPDATE T SET V = 'yours' WHERE K = 1"), -4021);
  int status = 0;
  b.Query("SELECT V FROM T WHERE K = 1 FOR UPDATE NOWAIT", &status);
  EXPECT_EQ(status, -54);
  EXPECT_EQ(oci_test::ErrorText(b.lda(), status),
            "ORA-00054: resource busy and acquire with NOWAIT specified");
  EXPECT_EQ(Values(b), (std::vector<std::string>{"one"}));  // reading never waits
  ASSERT_EQ(ocom(a.lda()), 0);
  EXPECT_EQ(Flat(b.Query("SELECT V FROM T WHERE K = 1 FOR UPDATE NOWAIT")),
            (std::vector<std::string>{"mine"}));
  b.Ok("UPDATE T SET V = 'yours' WHERE K = 1");
}

TEST_F(Concurrency, OpenResultKeepsItsView) {
  Conn a(logon()), b(logon());
  a.Ok("INSERT INTO T VALUES (2, 'two')");
  a.Ok("INSERT INTO T VALUES (3, 'three')");
  OraCda* cda = a.cda();
  std::string sql = "SELECT V FROM T ORDER BY K";
  ASSERT_EQ(oparse(cda, sql.c_str(), -1, 1, 2), 0);
  char buf[11];
  ASSERT_EQ(odefin(cda, 1, buf, 11, 5, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(cda), 0);
  ASSERT_EQ(ofen(cda, 1), 0);
  EXPECT_STREQ(buf, "one");
  b.Ok("DELETE FROM T");
  ASSERT_EQ(ofen(cda, 1), 0);
  EXPECT_STREQ(buf, "two");
  ASSERT_EQ(ofen(cda, 1), 0);
  EXPECT_STREQ(buf, "three");
  EXPECT_EQ(ofen(cda, 1), 4);
  EXPECT_TRUE(Values(b).empty());
}

TEST_F(Concurrency, ResultOpenInsideATransactionSurvivesItsWrites) {
  Conn a(logon());
  a.Ok("INSERT INTO T VALUES (2, 'two')");
  ASSERT_EQ(ocof(a.lda()), 0);
  a.Ok("UPDATE T SET V = 'x' WHERE K = 2");  // the transaction is open
  OraCda read{};
  ASSERT_EQ(oopen(&read, a.lda(), nullptr, -1, -1, nullptr, -1), 0);
  std::string sql = "SELECT K FROM T ORDER BY K";
  int32_t k = 0;
  ASSERT_EQ(oparse(&read, sql.c_str(), -1, 1, 2), 0);
  ASSERT_EQ(odefin(&read, 1, &k, 4, 3, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&read), 0);
  ASSERT_EQ(ofen(&read, 1), 0);
  EXPECT_EQ(k, 1);
  a.Ok("DELETE FROM T");  // the open result keeps the rows it started with
  ASSERT_EQ(orol(a.lda()), 0);
  ASSERT_EQ(ofen(&read, 1), 0);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(ofen(&read, 1), 4);
  oclose(&read);
  EXPECT_EQ(Values(a), (std::vector<std::string>{"one", "two"}));
}

// Logging off ends the session's transaction by rolling it back, and gives
// the write lock up: another session writes at once afterwards (its wait
// for the lock is one second here, so a lock left behind shows as -4021).
TEST_F(Concurrency, LoggingOffRollsBack) {
  Conn b(logon());
  {
    Conn a(logon());
    ASSERT_EQ(ocof(a.lda()), 0);
    a.Ok("UPDATE T SET V = 'gone' WHERE K = 1");
    a.Ok("INSERT INTO T VALUES (2, 'gone')");
    // a result still open on the session's transaction goes with it
    OraCda open{};
    ASSERT_EQ(oopen(&open, a.lda(), nullptr, -1, -1, nullptr, -1), 0);
    std::string sql = "SELECT V FROM T ORDER BY K";
    char v[11];
    ASSERT_EQ(oparse(&open, sql.c_str(), -1, 1, 2), 0);
    ASSERT_EQ(odefin(&open, 1, v, 11, 5, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
    ASSERT_EQ(oexec(&open), 0);
    ASSERT_EQ(ofen(&open, 1), 0);
    EXPECT_STREQ(v, "gone");
    ASSERT_EQ(ologof(a.lda()), 0);
    EXPECT_EQ(ofen(&open, 1), -1001);  // the cursor went with the session
  }
  EXPECT_EQ(Values(b), (std::vector<std::string>{"one"}));
  EXPECT_EQ(b.Exec("INSERT INTO T VALUES (2, 'two')"), 0);
  EXPECT_EQ(Values(b), (std::vector<std::string>{"one", "two"}));
}

// A peer process driven through pipes. Every wait on it has a deadline: a
// reply comes within kReplyWait, and the peer ends within it after "quit";
// a peer that misses one is killed and the test fails instead of hanging.
class Peer {
 public:
  static constexpr std::chrono::seconds kReplyWait{30};

  explicit Peer(const std::string& logon) {
    std::signal(SIGPIPE, SIG_IGN);  // a peer gone early makes a write fail, not this process
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      throw oci_test::SetupFailed("pipe: " + std::string(std::strerror(errno)));
    pid_ = fork();
    if (pid_ < 0) throw oci_test::SetupFailed("fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      char self[4096];
      ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      self[n > 0 ? n : 0] = '\0';
      std::string dir(self);
      dir = dir.substr(0, dir.rfind('/'));
      std::string peer = dir + "/oci_peer";
      execl(peer.c_str(), peer.c_str(), logon.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    first_ = Line();
  }
  ~Peer() {
    if (to_ >= 0) {
      Send("quit\n");
      close(to_);
    }
    if (from_ >= 0) close(from_);
    Reap();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::string Ask(const std::string& cmd) {
    Send(cmd + "\n");
    return Line();
  }
  const std::string& LogonReply() const { return first_; }

 private:
  void Send(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(to_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the peer is gone: its next reply says so
      done += static_cast<size_t>(n);
    }
  }

  // The next line the peer writes, without its end; "<eof>" when it ended,
  // "<timeout>" (and the peer killed) when nothing came within kReplyWait.
  std::string Line() {
    const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
    for (;;) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string s = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the peer gave no reply within " << kReplyWait.count() << " s";
        Kill();
        return "<timeout>";
      }
      pollfd p{from_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r <= 0) continue;  // interrupted or no data yet: the deadline decides
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "<eof>";
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }

  // Waits for the peer to end, up to kReplyWait; then it is killed.
  void Reap() {
    if (pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
    int st = 0;
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "the peer did not end within " << kReplyWait.count() << " s";
        Kill();
        waitpid(pid_, &st, 0);  // SIGKILL cannot be held off
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
  std::string first_;
};

TEST_F(Concurrency, TwoProcesses) {
  Peer peer(logon());
  ASSERT_EQ(peer.LogonReply(), "0");
  Conn a(logon());
  // the peer's uncommitted change: invisible here, and it holds the lock
  EXPECT_EQ(peer.Ask("ocof"), "0");
  EXPECT_EQ(peer.Ask("exec UPDATE T SET V = 'peer' WHERE K = 1"), "0");
  EXPECT_EQ(Values(a), (std::vector<std::string>{"one"}));
  int status = 0;
  a.Query("SELECT V FROM T WHERE K = 1 FOR UPDATE NOWAIT", &status);
  EXPECT_EQ(status, -54);
  EXPECT_EQ(a.Exec("INSERT INTO T VALUES (2, 'a')"), -4021);
  EXPECT_EQ(peer.Ask("query SELECT V FROM T ORDER BY K"), "0 peer");
  EXPECT_EQ(peer.Ask("ocom"), "0");
  EXPECT_EQ(Values(a), (std::vector<std::string>{"peer"}));
  // and the other way round, with a rollback
  ASSERT_EQ(ocof(a.lda()), 0);
  a.Ok("INSERT INTO T VALUES (2, 'a')");
  EXPECT_EQ(peer.Ask("query SELECT V FROM T ORDER BY K"), "0 peer");
  EXPECT_EQ(peer.Ask("exec INSERT INTO T VALUES (3, 'p')"), "-4021");
  ASSERT_EQ(orol(a.lda()), 0);
  EXPECT_EQ(peer.Ask("exec INSERT INTO T VALUES (2, 'p')"), "0");
  EXPECT_EQ(peer.Ask("ocom"), "0");
  EXPECT_EQ(a.Exec("INSERT INTO T VALUES (2, 'dup')"), -9);
  EXPECT_EQ(Values(a), (std::vector<std::string>{"peer", "p"}));
}

// A station that logs off (or whose process ends) with a transaction open
// leaves nothing of it behind, and no lock.
TEST_F(Concurrency, PeerLoggingOffRollsBack) {
  Conn a(logon());
  {
    Peer peer(logon());
    ASSERT_EQ(peer.LogonReply(), "0");
    EXPECT_EQ(peer.Ask("ocof"), "0");
    EXPECT_EQ(peer.Ask("exec UPDATE T SET V = 'peer' WHERE K = 1"), "0");
    EXPECT_EQ(peer.Ask("exec INSERT INTO T VALUES (2, 'peer')"), "0");
    EXPECT_EQ(peer.Ask("query SELECT V FROM T ORDER BY K"), "0 peer,peer");
  }  // "quit": the peer logs off and ends
  EXPECT_EQ(Values(a), (std::vector<std::string>{"one"}));
  EXPECT_EQ(a.Exec("INSERT INTO T VALUES (2, 'a')"), 0);
  EXPECT_EQ(Values(a), (std::vector<std::string>{"one", "a"}));
}

}  // namespace
