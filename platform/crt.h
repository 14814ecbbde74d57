// The development kit's C run-time library as the game linked it: host
// services behind the translated run-time routines (platform/crt_*.cpp),
// and what other areas of the program use of them.
//
// Guest strings, buffers, FILE records and argument lists live in guest
// memory and are named by 32-bit guest addresses throughout.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/files/file_ops.h"

// ---------------------------------------------------------------- formatting

// `_vsnprintf` of the kit: writes at most `count` characters at guest
// `buffer`, adds the terminator only when room is left, and returns the
// number of characters, or -1 when the text did not fit. Nothing is ever
// written past buffer + count.
int32_t crt_vsnprintf(uint32_t buffer, uint32_t count, uint32_t format, uint32_t args);

// A bounded sprintf: at most bound - 1 characters and a terminator (nothing
// for bound 0); returns the characters stored. For translated callers whose
// destination is a buffer of known size.
uint32_t crt_format_into(uint32_t buffer, uint32_t bound, uint32_t format, uint32_t args);

// The room of the guest buffer that holds `address`, as far as the program
// knows it: to the end of its guest-heap block, of the boot stack or of the
// game image; otherwise to the end of guest RAM (or of the 4 GiB window
// above it). The unbounded sprintf of the run-time library writes no
// further than this.
uint32_t crt_buffer_room(uint32_t address);

// ---------------------------------------------------------------- scanning

// A source of characters for the scan engine: get() answers 0..255 or -1 at
// the end; unget() gives back the last character read (at most one).
class CrtScanSource {
public:
    virtual ~CrtScanSource() = default;
    virtual int get() = 0;
    virtual void unget(int c) = 0;
};

struct CrtScanResult {
    int32_t assigned;   // fields stored, or -1 when the input ended first
    uint32_t next_arg;  // guest address after the last pointer argument used
};

// The scanf engine: reads `source` as the guest format text says and stores
// through the guest pointers read from `arg_address` in 4-byte steps.
// Conversions: d i u o x X (hh h l ll I64 L modifiers), e E f g G a (float,
// double with l or L), s c [set] p n, "%%", '*' suppression and widths.
CrtScanResult crt_scan(CrtScanSource& source, const char* format, uint32_t arg_address);

// sscanf over a guest string.
int32_t crt_sscanf(uint32_t text, uint32_t format, uint32_t arg_address);
// sscanf over at most `limit` characters of a guest string: the scan sees
// the text as ending there, so that a field never outgrows a buffer of
// limit + 1 bytes.
int32_t crt_sscanf_bounded(uint32_t text, uint32_t limit, uint32_t format, uint32_t arg_address);

// ---------------------------------------------------------------- files
//
// stdio works on guest FILE records over a small file interface: open,
// read, write, seek and close by guest path. The kernel's file layer (Xbox
// path translation and the host files behind it) plugs in here; without it
// no file opens. The program never opens a host path from guest text.

// Installs the file layer (null removes it). Returns the previous one.
const CrtFileOps* crt_set_file_ops(const CrtFileOps* ops);

// Guest FILE records of the console streams.
inline constexpr uint32_t kCrtStdout = 0x003B2C60;
inline constexpr uint32_t kCrtStderr = 0x003B2C80;
// Size of a guest FILE record.
inline constexpr uint32_t kCrtFileRecordSize = 32;

// Host side of the stdio routines (the translated routines forward here);
// results as the standard routines give them.
uint32_t crt_fopen(uint32_t path, uint32_t mode);
int32_t crt_fclose(uint32_t file);
uint32_t crt_fread(uint32_t buffer, uint32_t size, uint32_t count, uint32_t file);
uint32_t crt_fwrite(uint32_t buffer, uint32_t size, uint32_t count, uint32_t file);
int32_t crt_fflush(uint32_t file);  // 0 flushes every stream
int32_t crt_fseek(uint32_t file, int32_t offset, int32_t origin);
int32_t crt_ftell(uint32_t file);
int32_t crt_fgetc(uint32_t file);
int32_t crt_ungetc(int32_t c, uint32_t file);
int32_t crt_fputc(int32_t c, uint32_t file);
uint32_t crt_fgets(uint32_t buffer, int32_t n, uint32_t file);
int32_t crt_fputs(uint32_t text, uint32_t file);
int32_t crt_vfprintf(uint32_t file, uint32_t format, uint32_t args);
int32_t crt_fscanf(uint32_t file, uint32_t format, uint32_t args);

// Closes every file stream and forgets the console streams' state (tests,
// and a new guest memory).
void crt_stdio_reset();
// Where the console streams write (host stdout and stderr by default);
// tests capture the text instead. Null restores the default.
using CrtConsoleSink = void (*)(uint32_t file, const char* text, uint32_t length);
void crt_set_console_sink(CrtConsoleSink sink);

// ---------------------------------------------------------------- conversion

// The float-to-integer conversion the compiler calls (guest 0x00192460):
// pops the x87 top and leaves it truncated toward zero in EDX:EAX.
void rtl_trunc_double_to_int64();
// Signed 64-bit division with remainder (guest 0x00294300): stdcall
// (dividend low, high, divisor low, high); quotient in EDX:EAX, remainder
// in EBX:ECX.
void rtl_int64_divrem();
// The compiler's 64-bit multiply (guest 0x00292090): stdcall (a low, a high,
// b low, b high); the low 64 bits of the product in EDX:EAX.
void rtl_int64_mul();
// The compiler's 64-bit arithmetic shift right (guest 0x00294670): EDX:EAX
// shifted by CL, the result in EDX:EAX; no stack arguments.
void rtl_int64_sar();

// ---------------------------------------------------------------- stack

// The stack probe of frames of a page or more: EAX = the frame size; moves
// ESP down by that size, touching the new area one 4096-byte page at a
// time, and returns to its caller with the frame reserved.
void rtl_stack_probe();

// ---------------------------------------------------------------- exit

// The run-time library's atexit, as translated code (cdecl (routine) ->
// EAX 0, or -1 when the table is full). Its guest address is not known;
// it is reachable by direct call only.
void rtl_atexit();
// Registers a guest routine to run at exit; 0 or -1.
int32_t crt_atexit(uint32_t routine);
// The kit's exit steps after the game's main returns: runs the registered
// routines in the reverse order of their registration (routines registered
// meanwhile included), each once, on the calling thread, then flushes every
// stream.
void crt_exit_steps();
// Forgets every registered routine (tests).
void crt_atexit_reset();
// exit(status) of the run-time library: a test stop, when one is installed,
// runs first; then the exit steps, then the machine's ordered stop through
// mirel_exit, which ends the process with the status. Never returns.
[[noreturn]] void crt_exit(int32_t status);
using CrtStop = void (*)(int32_t status);
// Installs a stop that `crt_exit` calls first (tests end there by throwing;
// null: none). A stop that returns is followed by the exit steps.
void crt_set_stop(CrtStop stop);
// The translated routines: exit(status) (cdecl, 0x292B7E); setjmp(buffer)
// (cdecl, 0x2949D0) saves EBP, EBX, EDI, ESI and its entry ESP at +0..+16 of
// the guest buffer and returns 0; longjmp(buffer, value) (cdecl, 0x294F80)
// jumps to the recovery point that holds the buffer, or reports and ends the
// thread when none does.
void rtl_exit();
void rtl_setjmp();
void rtl_longjmp();
// The registered routines, oldest first (tests).
uint32_t crt_atexit_count();
uint32_t crt_atexit_routine(uint32_t index);

// ---------------------------------------------------------------- mathematics

// asin in its register form (guest 0x00294598): ST(0) in, ST(0) out.
void rtl_asin();
// acos (0x292768), register form like asin; fmod (0x29283E) and pow
// (0x29285C): x in ST(1), y in ST(0), both popped, the result pushed.
void rtl_acos();
void rtl_fmod();
void rtl_pow();
// cdecl forms with the result on the x87 stack: ceil(double) (0x2925AC),
// floor(double) (0x29267F), frexp(double, int*) (0x295593), ldexp(double,
// int) (0x29563F).
void rtl_ceil();
void rtl_floor();
void rtl_frexp();
void rtl_ldexp();

// ---------------------------------------------------------------- exception frames

// The run-time library's frame-based exception handler, as translated code:
// cdecl (exception record, establisher frame, context, dispatcher context)
// -> EAX disposition (0 continue execution, 1 continue search). The frame
// is the guarded function's record {+0 next, +4 this handler, +8 scope
// table, +12 try level} with the function's EBP at +16; each scope-table
// entry is {enclosing level, filter or 0, handler}, 12 bytes.
void rtl_except_handler3();
inline constexpr uint32_t kRtlExceptHandler = 0x00291D38;
