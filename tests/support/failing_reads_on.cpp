// failing-reads-on DESCRIPTOR OFFSET PROGRAM [ARGUMENT...]: runs PROGRAM as
// though the disk failed under one of its files alone, the one it reads
// through DESCRIPTOR: each positioned read (pread) of it that starts at byte
// OFFSET or beyond fails with EIO. A program opens its files in an order of
// its own, so the descriptor tells them apart where their offsets cannot;
// it starts with the standard streams alone, so that its descriptors are
// its own to number. As with failing-reads, a seccomp filter makes the
// kernel answer.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: failing-reads-on DESCRIPTOR OFFSET PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const unsigned long descriptor = std::strtoul(argv[1], nullptr, 10);
  const unsigned long offset = std::strtoul(argv[2], nullptr, 10);
  constexpr std::size_t arch = offsetof(seccomp_data, arch);
  constexpr std::size_t nr = offsetof(seccomp_data, nr);
  // The descriptor is pread's first argument; the offset its fourth, a
  // 64-bit value in two halves.
  constexpr std::size_t fd_low = offsetof(seccomp_data, args);
  constexpr std::size_t offset_low = offsetof(seccomp_data, args) + 3 * sizeof(__u64);
  constexpr std::size_t offset_high = offset_low + sizeof(__u32);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, fd_low),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(descriptor), 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_high),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_low),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<__u32>(offset), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    std::perror("failing-reads-on: cannot install the filter");
    return 126;
  }
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  execv(argv[3], argv + 3);
  std::perror("failing-reads-on: cannot run the program");
  return 127;
}
