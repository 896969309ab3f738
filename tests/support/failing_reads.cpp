// failing-reads OFFSET PROGRAM [ARGUMENT...]: runs PROGRAM as though the disk
// failed under every file from byte OFFSET on: each positioned read (pread)
// that starts there or beyond fails with EIO, as a bad sector makes it fail.
// The programs are linked statically, so no library can stand in for the
// system call; a seccomp filter, which the program inherits through exec,
// makes the kernel itself answer with the error.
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
  if (argc < 3) {
    std::fprintf(stderr, "usage: failing-reads OFFSET PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const unsigned long offset = std::strtoul(argv[1], nullptr, 10);
  constexpr std::size_t arch = offsetof(seccomp_data, arch);
  constexpr std::size_t nr = offsetof(seccomp_data, nr);
  // The offset is pread's fourth argument, a 64-bit value in two halves.
  constexpr std::size_t offset_low = offsetof(seccomp_data, args) + 3 * sizeof(__u64);
  constexpr std::size_t offset_high = offset_low + sizeof(__u32);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 4),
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
  execv(argv[2], argv + 2);
  std::perror("failing-reads: cannot run the program");
  return 127;
}
