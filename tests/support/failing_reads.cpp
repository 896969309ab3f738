// failing-reads [--on DESCRIPTOR] OFFSET PROGRAM [ARGUMENT...]: runs PROGRAM
// as though the disk failed under every file from byte OFFSET on: each
// positioned read (pread) that starts there or beyond fails with EIO, as a
// bad sector makes it fail. With --on, only the reads through DESCRIPTOR
// fail, the disk failing under that one file alone: a program opens its
// files in an order of its own, so the descriptor tells them apart where
// their offsets cannot, and the program starts with the standard streams
// alone, so that its descriptors are its own to number.
//
// The programs are linked statically, so no library can stand in for the
// system call; a seccomp filter, which the program inherits through exec,
// makes the kernel itself answer with the error.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int first = 1;
  const bool on_one = argc > 2 && std::strcmp(argv[1], "--on") == 0;
  unsigned long descriptor = 0;
  if (on_one) {
    descriptor = std::strtoul(argv[2], nullptr, 10);
    first = 3;
  }
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: failing-reads [--on DESCRIPTOR] OFFSET PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const unsigned long offset = std::strtoul(argv[first], nullptr, 10);
  constexpr std::size_t arch = offsetof(seccomp_data, arch);
  constexpr std::size_t nr = offsetof(seccomp_data, nr);
  // The descriptor is pread's first argument; the offset its fourth, a
  // 64-bit value in two halves. Without --on the descriptor's test passes
  // every descriptor.
  constexpr std::size_t fd_low = offsetof(seccomp_data, args);
  constexpr std::size_t offset_low = offsetof(seccomp_data, args) + 3 * sizeof(__u64);
  constexpr std::size_t offset_high = offset_low + sizeof(__u32);
  sock_filter fd_test = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(descriptor), 0, 4);
  if (!on_one) fd_test = sock_filter BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, fd_low),
      fd_test,
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_high),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_low),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<__u32>(offset), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::perror("failing-reads: cannot install the filter");
    return 126;
  }
  if (on_one) ::syscall(SYS_close_range, 3U, ~0U, 0U);
  execv(argv[first + 1], argv + first + 1);
  std::perror("failing-reads: cannot run the program");
  return 127;
}
