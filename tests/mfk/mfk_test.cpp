#include "mfk_test.h"

#include <unistd.h>

#include <cstdio>

void PrintTo(const MultiFuncKeyInfo& r, std::ostream* os) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{bEnable %u, u32TimeBound %u, codes 0x%02X 0x%02X 0x%02X}", r.bEnable,
                r.u32TimeBound, r.u8NorvikKeycode, r.u8OriKeycode, r.u8ExtKeycode);
  *os << buf;
}

namespace mfk_test {

void PrintTo(const Timing& t, std::ostream* os) {
  *os << "{handling " << unsigned(t.handling) << ", begin " << t.begin << ", elapsed " << t.elapsed << ", current "
      << t.current << ", preRepeat " << unsigned(t.pre_repeat) << "}";
}

namespace {

// Redirects one fd into an unlinked temporary file for its lifetime.
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd) {
    char name[] = "/tmp/keypad_mfk_capture_XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0) return;
    unlink(name);
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  std::string finish() {
    std::string text;
    if (file_ < 0) {
      ADD_FAILURE() << "mkstemp: cannot create a capture file";
      return text;
    }
    dup2(saved_, fd_);
    ::close(saved_);
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(file_);
    file_ = -1;
    return text;
  }

 private:
  int fd_, file_ = -1, saved_ = -1;
};

}  // namespace

Output capture_output(const std::function<void()>& fn) {
  std::fflush(nullptr);
  FdCapture out(STDOUT_FILENO), err(STDERR_FILENO);
  fn();
  std::fflush(nullptr);
  Output o;
  o.err = err.finish();
  o.out = out.finish();
  return o;
}

void MfkTest::SetUp() {
  ModuleTest::SetUp();
  if (HasFatalFailure()) return;
  x.load = reinterpret_cast<MultiFuncKeyInfo (*)(void)>(module_symbol("keypad_LoadMultiFuncKeyInfo"));
  x.ctrl = reinterpret_cast<int (*)(int, MultiFuncKeyInfo, unsigned char*)>(module_symbol("keypad_MultiFuncKey_Ctrl"));
  x.handling = static_cast<uint8_t*>(module_symbol("bMultiFuncKeyHandling"));
  x.begin = static_cast<uint64_t*>(module_symbol("u64BeginTime"));
  x.elapsed = static_cast<uint64_t*>(module_symbol("u64ElapsedTime"));
  x.current = static_cast<uint64_t*>(module_symbol("u64CurrentTime"));
  x.pre_repeat = static_cast<uint8_t*>(module_symbol("preRepeat"));
  ASSERT_TRUE(x.load && x.ctrl && x.handling && x.begin && x.elapsed && x.current && x.pre_repeat);
}

MultiFuncKeyInfo MfkTest::load_quietly() {
  MultiFuncKeyInfo r{};
  const Output o = capture_output([&] { r = x.load(); });
  EXPECT_EQ(o.out, "") << "the loader wrote to standard output";
  EXPECT_EQ(o.err, "") << "the loader wrote to standard error";
  return r;
}

// The polling thread, the only writer, is parked in its sleep (or absent)
// whenever a test looks.
Timing MfkTest::timing() const {
  return Timing{__atomic_load_n(x.handling, __ATOMIC_SEQ_CST), __atomic_load_n(x.begin, __ATOMIC_SEQ_CST),
                __atomic_load_n(x.elapsed, __ATOMIC_SEQ_CST), __atomic_load_n(x.current, __ATOMIC_SEQ_CST),
                __atomic_load_n(x.pre_repeat, __ATOMIC_SEQ_CST)};
}

void MfkTest::set_timing(const Timing& t) {
  __atomic_store_n(x.handling, t.handling, __ATOMIC_SEQ_CST);
  __atomic_store_n(x.begin, t.begin, __ATOMIC_SEQ_CST);
  __atomic_store_n(x.elapsed, t.elapsed, __ATOMIC_SEQ_CST);
  __atomic_store_n(x.current, t.current, __ATOMIC_SEQ_CST);
  __atomic_store_n(x.pre_repeat, t.pre_repeat, __ATOMIC_SEQ_CST);
}

}  // namespace mfk_test
