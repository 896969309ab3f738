// Bad input and failing files, over every kind of program: none may crash,
// each says what went wrong in one line and ends with the status it promises,
// and everything valid before the fault is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_dir.h"
#include "tests/support/worked_examples.h"

namespace {

using testing_support::hex;
using testing_support::header_of;
using testing_support::RunDir;

enum class Kind { file, directory, script, program };

// content is the bytes of a file or the body of a script, and is ignored for a directory. kind
// comes last with a default, so a row can give a plain file as just {name, content}.
struct Fixture {
  std::string name;
  std::string content;
  Kind kind = Kind::file;
};

Fixture directory(std::string name) { return {std::move(name), "", Kind::directory}; }
Fixture script(std::string name, std::string body = "true") { return {std::move(name), std::move(body), Kind::script}; }
// An executable file of `content` as it is, its own "#!" line included.
Fixture program(std::string name, std::string content) { return {std::move(name), std::move(content), Kind::program}; }
// A generator that writes `content` as voice file `name`.kvl, even where
// the program that runs it may write no file at all.
Fixture writing(std::string name, const std::string& content) {
  std::string body = "ulimit -S -f \"$(ulimit -H -f)\"\nprintf '";
  for (unsigned char c : content) {
    const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + (c >> 3 & 7)),
                          static_cast<char>('0' + (c & 7)), 0};
    body += octal;
  }
  body += "' > " + name + ".kvl";
  return script(std::move(name), body);
}
std::string bytes(std::initializer_list<int> list) {
  std::string text;
  for (int b : list) text += static_cast<char>(b);
  return text;
}

// One row of the table. Rows are brace lists in this order of fields, so a new field belongs at
// the end, with a default.
struct BadInput {
  const char* name;
  // The others are programs that the first one starts, as in the driver's rows.
  std::vector<std::string> programs;  // the first is run
  std::vector<Fixture> files;
  int status;
  // Compared whole, so a stray line fails a row as a missing one does, and a warning that comes
  // before the fault, such as from_zero, has to be included.
  std::string errors;  // the whole of stderr
  // Files not named here are not compared. Naming one with the content it had before the run shows
  // that the program left it alone.
  std::vector<std::pair<std::string, std::string>> results;  // files and their content afterwards
  // Run with no room for any file (a full disk, as far as the program can
  // tell): the file size limit at 0, which its children may raise.
  bool full_disk = false;
};

// A list of one sample at 32768, which the combiner turns into a 16-bit 0. Rows use it as a
// leftover that must survive, as an input, and as the result of the pair "32768 1".
const std::string old_list = "32768 \n";
const std::string kept = " is left as it was; the voice files and sample lists are kept\n";
// The warning for a voice whose first pair climbs from 0.
const std::string from_zero = testing_support::from_zero_warning("forlenZent1de3", "zent1de3.kvl");
// The list of the worked example "40000 2", which many voices below open with.
const std::string first_curve = testing_support::list_of(testing_support::worked::first_curve_from_zero.samples);

TEST(BadInput, EveryProgramFailsCleanlyAndKeepsWhatWasValid) {
  const std::string curve = "forlenZent1de3";
  const BadInput cases[] = {
      // The curve builder.
      {"missing voice file", {curve}, {{"calculzent1de3.txt", old_list}}, 1,
       "forlenZent1de3: cannot open zent1de3.kvl: No such file or directory\n",
       {{"calculzent1de3.txt", old_list}}},
      {"empty voice file", {curve}, {{"zent1de3.kvl", ""}, {"calculzent1de3.txt", old_list}}, 0, "",
       {{"calculzent1de3.txt", ""}}},
      {"binary garbage", {curve}, {{"zent1de3.kvl", bytes({0, 1, 0xfe, '7'})}}, 1,
       "forlenZent1de3: zent1de3.kvl:1: not a number: \"\\x00\\x01\\xfe7\"\n", {{"calculzent1de3.txt", ""}}},
      {"NUL bytes after valid pairs", {curve}, {{"zent1de3.kvl", "40000 2\n" + bytes({0, 0}) + "9 9"}}, 1,
       from_zero + "forlenZent1de3: zent1de3.kvl:2: not a number: \"\\x00\\x009\"\n",
       {{"calculzent1de3.txt", first_curve}}},
      {"largest amplitude", {curve}, {{"zent1de3.kvl", "2147483647 1\n-2147483648 1\n2147483647 1"}}, 0,
       "forlenZent1de3: zent1de3.kvl:1: amplitude 2147483647 is beyond 0 to 65535, as are 2 more amplitudes after "
       "it; the sum of the set's 3 voices must stay within 0 to 65535: keep each within 10922 of the zero line 32768\n",
       {{"calculzent1de3.txt", "2147483647 \n-2147483648 \n2147483647 \n"}}},
      {"just beyond 32 bits", {curve}, {{"zent1de3.kvl", "40000 2\n2147483648 1\n"}}, 1,
       from_zero + "forlenZent1de3: zent1de3.kvl:2: not a number: \"2147483648\"\n",
       {{"calculzent1de3.txt", first_curve}}},
      {"below 32 bits", {curve}, {{"zent1de3.kvl", "40000 2 -2147483649 1"}}, 1,
       from_zero + "forlenZent1de3: zent1de3.kvl:1: not a number: \"-2147483649\"\n",
       {{"calculzent1de3.txt", first_curve}}},
      {"ten to the twelfth as a count", {curve}, {{"zent1de3.kvl", "40000 1000000000000"}}, 1,
       "forlenZent1de3: zent1de3.kvl:1: not a number: \"1000000000000\"\n",
       {{"calculzent1de3.txt", "40000 \n"}}},
      {"CR-LF and tabs", {curve}, {{"zent1de3.kvl", "\t40000\t2\r\n\r\n32768 1\r\n"}}, 0, from_zero,
       {{"calculzent1de3.txt", first_curve + "32768 \n"}}},
      {"leading plus", {curve}, {{"zent1de3.kvl", "+40000 +2"}}, 0, from_zero,
       {{"calculzent1de3.txt", first_curve}}},
      {"lone amplitude", {curve}, {{"zent1de3.kvl", "32768 1\n500"}}, 0, "",
       {{"calculzent1de3.txt", "32768 \n500 \n"}}},
      {"lone minus", {curve}, {{"zent1de3.kvl", "40000 2 -"}}, 1,
       from_zero + "forlenZent1de3: zent1de3.kvl:1: not a number: \"-\"\n", {{"calculzent1de3.txt", first_curve}}},
      {"text in the middle", {curve}, {{"zent1de3.kvl", "40000 2\nabc\n40000 2\n"}}, 1,
       from_zero + "forlenZent1de3: zent1de3.kvl:2: not a number: \"abc\"\n",
       {{"calculzent1de3.txt", first_curve}}},
      {"a directory for the sample list", {curve}, {{"zent1de3.kvl", "1 1"}, directory("calculzent1de3.txt")}, 1,
       "forlenZent1de3: calculzent1de3.txt is not a regular file\n", {}},
      {"a directory for the voice file", {curve}, {directory("zent1de3.kvl"), {"calculzent1de3.txt", old_list}}, 1,
       "forlenZent1de3: zent1de3.kvl is not a regular file\n", {{"calculzent1de3.txt", old_list}}},
      {"a full disk under the sample list", {curve}, {{"zent1de3.kvl", "1 1"}, {"calculzent1de3.txt", old_list}}, 1,
       "forlenZent1de3: cannot write calculzent1de3.txt: File too large\n", {{"calculzent1de3.txt", old_list}}, true},

      // The header builder.
      {"missing voice 1", {"etolvarZent1"}, {script("ezent1de1")}, 1,
       "etolvarZent1: ezent1de1 wrote no ezent1de1.kvl\n",
       {{"tolvar.txt", ""}, {"tolvarbase.wav", header_of(0)}}},
      {"garbage in voice 1, the curve builder's to name", {"etolvarZent1"},
       {writing("ezent1de1", "32768 1 5 5 " + bytes({0xff}))}, 0, "",
       {{"tolvar.txt", "6"}, {"tolvarbase.wav", header_of(6)}}},
      // A letter of the other case is the same letter to the look for a slip:
      // a name in capitals is no edit away.
      {"voice 1 in capitals", {"etolvarZent1"}, {script("EZENT1DE1", "echo 32768 1 > ezent1de1.kvl")}, 1,
       "etolvarZent1: there is no ezent1de1; did you mean EZENT1DE1? rename it: mv EZENT1DE1 ezent1de1\n", {}},
      // Only the name and a dot start a program saved under an ending of its
      // own; three letters more are three edits, no slip.
      {"voice 1 with three letters more", {"etolvarZent1"}, {script("ezent1de1xyz", "echo 32768 1 > ezent1de1.kvl")},
       1, "etolvarZent1: there is no ezent1de1 in this directory\n", {}},
      // A name with a quote is quoted as the shell reads it: the quote as
      // '\'' between the opening quote and the closing one.
      {"voice 1 with a quote", {"etolvarZent1"}, {script("ezent1de1'", "echo 32768 1 > ezent1de1.kvl")}, 1,
       "etolvarZent1: there is no ezent1de1; did you mean 'ezent1de1'\\'''? rename it: mv 'ezent1de1'\\''' "
       "ezent1de1\n",
       {}},
      {"voice 1 saved as .sh", {"etolvarZent1"}, {script("ezent1de1.sh")}, 1,
       "etolvarZent1: there is no ezent1de1, only ezent1de1.sh; a program is named after its voice: "
       "rename it: mv ezent1de1.sh ezent1de1; chmod +x ezent1de1\n",
       {}},
      {"voice 1 saved as .pl", {"etolvarZent1"}, {script("ezent1de1.pl")}, 1,
       "etolvarZent1: there is no ezent1de1, only ezent1de1.pl; a program is named after its voice: "
       "rename it: mv ezent1de1.pl ezent1de1; chmod +x ezent1de1\n",
       {}},
      {"voice 1 saved as .rb", {"etolvarZent1"}, {script("ezent1de1.rb")}, 1,
       "etolvarZent1: there is no ezent1de1, only ezent1de1.rb; a program is named after its voice: "
       "rename it: mv ezent1de1.rb ezent1de1; chmod +x ezent1de1\n",
       {}},
      {"voice 1 saved as .js", {"etolvarZent1"}, {script("ezent1de1.js")}, 1,
       "etolvarZent1: there is no ezent1de1, only ezent1de1.js; a program is named after its voice: "
       "rename it: mv ezent1de1.js ezent1de1; chmod +x ezent1de1\n",
       {}},
      // Only env itself, the last part of the interpreter's path, runs a command
      // named after it: printenv, whose name ends alike, is started as it is and
      // fails as its variable is not set.
      {"voice 1 run by printenv", {"etolvarZent1"}, {program("ezent1de1", "#!/usr/bin/printenv ORVEK_NO_SUCH_NAME\n")},
       1, "etolvarZent1: ./ezent1de1 failed with status 1\n", {}},
      // A variable that env sets before the command is no command.
      {"voice 1 run by env with a variable set", {"etolvarZent1"},
       {program("ezent1de1", "#!/usr/bin/env -S ORVEK_SET=1 sh\necho 32768 1 > ezent1de1.kvl\n")}, 0, "",
       {{"tolvar.txt", "1"}}},
      {"a directory as voice 1's generator", {"etolvarZent1"}, {directory("ezent1de1")}, 1,
       "etolvarZent1: ezent1de1 is not a program: it is not a regular file\n", {}},
      {"counts at the 32-bit limits", {"etolvarZent1"},
       {writing("ezent1de1", "1 2147483647\n1 -2147483648\n")}, 1,
       "etolvarZent1: voice 1 has 2147483648 samples, more than a WAV file holds; its sizes are cut to "
       "the largest that fit\n",
       {{"tolvar.txt", "2147483648"}, {"tolvarbase.wav", header_of(4294967258 / 2)}}},
      {"a directory for the template", {"etolvarZent1"},
       {writing("ezent1de1", "1 5"), directory("tolvarbase.wav")}, 1,
       "etolvarZent1: tolvarbase.wav is not a regular file\n", {{"tolvar.txt", "5"}}},
      {"a directory for the summary", {"etolvarZent1"},
       {writing("ezent1de1", "1 5"), directory("tolvar.txt")}, 1,
       "etolvarZent1: tolvar.txt is not a regular file\n", {{"tolvarbase.wav", header_of(0)}}},
      {"a full disk under the summary and the template", {"etolvarZent1"},
       {writing("ezent1de1", "1 5"), {"tolvar.txt", "4"}, {"tolvarbase.wav", "old"}}, 1,
       "etolvarZent1: cannot write tolvar.txt: File too large\n"
       "etolvarZent1: cannot write tolvarbase.wav: File too large\n",
       {{"tolvar.txt", "4"}, {"tolvarbase.wav", "old"}}, true},

      // The combiner and the two-file reader.
      {"garbage in list 1", {"evostrel1"}, {{"orvek.wav", "H"}, {"ecalculzent1de1.txt", bytes({0, 0xff, 1})}}, 1,
       "evostrel1: ecalculzent1de1.txt:1: not a number: \"\\x00\\xff\\x01\"\nevostrel1: orvek.wav" + kept,
       {{"orvek.wav", "H"}}},
      {"CR-LF in a list", {"evostrel1"}, {{"orvek.wav.start", header_of(2)}, {"ecalculzent1de1.txt", "32768\r\n32769\r\n"}}, 0, "",
       {{"orvek.wav", header_of(2) + bytes({0, 0, 1, 0})}}},
      {"an empty list", {"evostrel1"}, {{"orvek.wav.start", header_of(0)}, {"ecalculzent1de1.txt", ""}}, 0, "",
       {{"orvek.wav", header_of(0)}}},
      {"an output that is no WAV file", {"evostrel1"}, {{"orvek.wav", "H"}, {"ecalculzent1de1.txt", ""}}, 1,
       "evostrel1: orvek.wav does not start with a WAV header; run ezent1gimra to make the piece\nevostrel1: orvek.wav" +
           kept,
       {{"orvek.wav", "H"}, {"ecalculzent1de1.txt", ""}}},
      {"lists at the 32-bit limits", {"vostrel3"},
       {{"calculzent1de3.txt", "2147483647 \n-2147483648 \n"},
        {"calculzent2de3.txt", "2147483647 \n-2147483648 \n"},
        {"calculzent3de3.txt", "2147483647 \n-2147483648 \n"}, {"orvek.wav.start", header_of(2)}},
       // 3 x (2^31 - 1) - 3 x 32768 = 196611 x 32767 above the zero line and
       // 3 x -2^31 - 3 x 32768 = 196611 x 32768 below it: equally far over
       // full scale, so the first is named, and voice 1 of three equal ones.
       0,
       "vostrel3: 2 samples clipped; the loudest sum is 6442352637, 105.9 dB over full scale, at 0 ms (sample 1), "
       "where zent1de3 swings widest, 2147450879 above the zero line\n", {{"orvek.wav", header_of(2) + bytes({0xff, 0x7f, 0x00, 0x80})}}},
      {"a full disk under the output", {"evostrel1"},
       {{"ecalculzent1de1.txt", old_list}, {"orvek.wav.start", header_of(1)}, {"orvek.wav", "old"}}, 1,
       "evostrel1: cannot write orvek.wav: File too large\nevostrel1: orvek.wav" + kept,
       {{"ecalculzent1de1.txt", old_list}, {"orvek.wav.start", header_of(1)}, {"orvek.wav", "old"}}, true},
      {"a directory for the output", {"lit"},
       {directory("orvek.wav"), {"calculzent1.txt", old_list}, {"calculzent2.txt", old_list}}, 1,
       "lit: orvek.wav is not a regular file\n", {}},
      {"sums at the 32-bit limit", {"lit"},
       {{"calculzent1.txt", "2147483647 \n-2147483648 \n"}, {"calculzent2.txt", "xxx"}}, 0,
       // 2^31 - 1 + 'x' - 32768 = 2147450999 is 65537.004 x 32767, farther
       // over full scale than -2^31 + 'x' - 32768, 65536.996 x 32768.
       "lit: 2 samples clipped; the loudest sum is 2147450999, 96.3 dB over full scale, at 0 ms (sample 1)\n", {{"orvek.wav", bytes({0xff, 0x7f, 0x00, 0x80})}}},
      {"garbage in the first input", {"lit"},
       {{"calculzent1.txt", "32768 \n" + bytes({0x80})}, {"calculzent2.txt", "xyz"}}, 1,
       "lit: calculzent1.txt:2: not a number: \"\\x80\"\n", {{"orvek.wav", bytes({'y', 0x00})}}},

      // The driver.
      {"a directory for the output of a run", {"ezent1gimra", "etolvarZent1", "eforlenZent1de1", "evostrel1"},
       {script("ezent1de1", "echo 32768 1 > ezent1de1.kvl"), directory("orvek.wav")}, 1,
       "evostrel1: orvek.wav is not a regular file\n"
       "evostrel1: orvek.wav" + kept,
       {{"orvek.wav.start", header_of(1)}, {"ecalculzent1de1.txt", old_list}, {"ezent1de1.kvl", "32768 1\n"}}},
      {"a directory for the template of a run", {"ezent1gimra", "etolvarZent1", "eforlenZent1de1", "evostrel1"},
       {script("ezent1de1", "echo 32768 1 > ezent1de1.kvl"), directory("tolvarbase.wav")}, 1,
       "etolvarZent1: tolvarbase.wav is not a regular file\n"
       "ezent1gimra: without a new tolvarbase.wav there is no piece; orvek.wav is left as it was\n",
       {{"ecalculzent1de1.txt", "32768 \n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    for (const auto& program : c.programs) dir.add_program(program);
    for (const auto& file : c.files) {
      switch (file.kind) {
        case Kind::file: dir.write(file.name, file.content); break;
        case Kind::directory: std::filesystem::create_directory(dir.path_of(file.name)); break;
        case Kind::script: dir.write_script(file.name, file.content); break;
        case Kind::program: dir.write(file.name, file.content, true); break;
      }
    }
    auto result = c.full_disk ? dir.run_with_full_disk(c.programs.front())
                              : dir.run(c.programs.front());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errors, c.errors);
    for (const auto& [name, content] : c.results) EXPECT_EQ(hex(dir.read(name)), hex(content)) << name;
  }
}

// One count of twenty million: the samples all come out, and the memory the
// program needs does not grow with them.
TEST(BadInput, AHugeCountRunsInConstantMemory) {
  RunDir dir;
  dir.add_program("forlen");
  // The first pair brings the curve to 32768, so the long one climbs by just 1 and its samples all
  // have five digits. It also avoids the warning for a climb from 0, as stderr must stay empty.
  dir.write("zent2.kvl", "32768 1\n32769 20000000\n");
  auto result = dir.run("forlen");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  // Five digits, a space and a newline are 7 bytes a sample, and there are 1 + 20000000 samples:
  // 140000007 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir.path_of("calculzent2.txt")), 7u * 20000001u);
  rusage usage{};
  // For children, ru_maxrss is that of the largest one waited for, not a sum, so programs run by
  // earlier tests in this process count too.
  getrusage(RUSAGE_CHILDREN, &usage);
  // The limit is 16 MiB, while the samples held as 32-bit integers would take 80 MB.
  EXPECT_LT(usage.ru_maxrss, 16 * 1024) << "KiB at the most";
}

}  // namespace
