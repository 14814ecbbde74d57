// Streams, readers, printing, the semaphore object and the small decoders of
// the core library: the file stream over the run-time library's stdio
// routines, memory streams, line and byte readers, debug / error / channel
// print, the counting semaphore and thread helpers, name lookups and text
// templates, the encoded-name decoder, ELF byte-order conversion and flag
// sets as text. Each routine runs on the calling thread's guest registers
// (g_cpu) and guest memory; the comments give the guest calling form.
#pragma once

#include <cstdint>

// ------------------------------------------------------------ StdioFileStream
// Methods take the stream in ECX.

void core_stdio_stream_reopen();           // (status, mode), pops 8 -> EAX status
void core_stdio_stream_close();            // () -> EAX fclose result or 0
void core_stdio_stream_forward_slot22();   // tail jump to the stream's slot 22
void core_stdio_stream_read();             // (buffer, size, count), pops 12 -> EAX items
void core_stdio_stream_write();            // (buffer, size, count), pops 12 -> EAX items
void core_stdio_stream_flush();            // () -> EAX 0 or -1
void core_stdio_stream_seek();             // (offset, origin), pops 8 -> EAX 0 or -1
void core_stdio_stream_tell();             // () -> EAX position or -1
void core_stdio_stream_scan();             // cdecl (stream, format, pointers...) -> EAX items
void core_stdio_stream_print();            // cdecl (stream, format, values...) -> EAX characters
void core_stdio_stream_get_char();         // () -> EAX 0..255 or -1
void core_stdio_stream_unget_char();       // (character), pops 4 -> EAX
void core_stdio_stream_put_char();         // (character), pops 4 -> EAX
void core_stdio_stream_get_line();         // (buffer, n), pops 8 -> EAX buffer or 0
void core_stdio_stream_put_string();       // (text), pops 4 -> EAX 0 or -1
void core_stdio_stream_flag36();           // () -> EAX 1/0, EDX the word +36
void core_stdio_stream_file();             // () -> EAX FILE record
void core_stdio_stream_field40();          // () -> EAX word +40
void core_stdio_stream_pad_6020d();        // alignment filler
void core_stdio_stream_pad_60266();        // alignment filler

// ------------------------------------------------------------ memory streams

void core_memstream_read();    // method (buffer, size, count), pops 12 -> EAX items or -1
void core_memstream_write();   // method (3 ignored), pops 12 -> EAX -1
void core_memstream_getc();    // method () -> EAX byte (sign-extended) or -1
void core_memstream_seek();    // method (offset, origin), pops 8 -> EAX 0 or -1
void core_memstream_tell();    // method () -> EAX position
void core_memstream_data();    // method () -> EAX data address
void core_memstream_close();   // method ()
void core_memtext_scan();      // cdecl (stream, format, field addresses...) -> EAX fields or -1
void core_memtext_gets();      // method (buffer, n), pops 8 -> EAX buffer or 0
void core_memtext_unget();     // method (character), pops 4 -> EAX character or -1

// ------------------------------------------------------------ text and byte readers

void core_stream_read_line_raw();    // stdcall (stream, buffer, n) -> EAX 1/0
void core_mem_read_line();           // stdcall (&cursor, buffer, n) -> EAX 1/0
void core_text_skip();               // method () on a text reader
void core_str_trim_right();          // stdcall (text)
void core_text_read_keyword();       // method (&result), pops 4 -> AL
void core_stream_skip_to();          // method (character), pops 4 -> EAX last character
void core_stream_read_and_report();  // method (buffer, count, report fn, context), pops 16
void core_search_path_next();        // cdecl (&cursor, destination, size) -> AL
void core_read_le32();               // stdcall (source, &result) -> EAX source + 4
void core_write_le32();              // stdcall (destination, value) -> EAX destination + 4
void core_read_varint();             // stdcall (source, &result) -> EAX next byte
void core_write_varint();            // stdcall (destination, value) -> EAX next byte
void core_read_svarint();            // stdcall (source, &result) -> EAX next byte
void core_write_svarint();           // stdcall (destination, value) -> EAX next byte

// ------------------------------------------------------------ print and log

void core_debug_vprintf();     // cdecl (format, argument list)
void core_error_vprintf();     // cdecl (format, argument list)
void core_log_flush();         // cdecl ()
void core_error_log_flush();   // cdecl ()
void core_channel_vprintf();   // cdecl (channel, format, argument list) -> EAX answer
void core_time_hitch_check();  // cdecl () -> AL

// ------------------------------------------------------------ text and line helpers

void core_stream_read_line();        // stdcall (stream, buffer, &counter) -> AL
void core_stream_open_prefixed();    // method (stream), pops 4 -> EAX stream or 0
void core_flag48_is_clear();         // stdcall (object) -> EAX 1/0
void core_file_close();              // method (): lower-cases the text at +8
void core_text_scan_a();             // method (out), pops 4 -> AL
void core_text_scan_b();             // method (out), pops 4 -> AL
void core_parse_bool();              // method (&byte), pops 4 -> AL
void core_strbuf_has_extension();    // method (extension), pops 4 -> AL
void core_has_extension();           // cdecl (name, extension) -> AL
void core_stricmp();                 // cdecl (a, b) -> EAX

// ------------------------------------------------------------ semaphore and threads

void core_sync_create();              // method (status), pops 4
void core_sync_set_initial();         // method (status, count), pops 8
void core_sync_initial();             // method () -> EAX +12
void core_sync_set_second_count();    // method (status, count), pops 8
void core_sync_second_count();        // method () -> EAX +16
void core_sync_count();               // method () -> EAX
void core_sync_destroy();             // method (status), pops 4
void core_sync_post();                // method (status), pops 4
void core_sync_wait();                // method (status, block8), pops 8
void core_sync_try_wait();            // method (status), pops 4
void core_sync_wait_polling();        // method (status), pops 4
void core_sleep_ns();                 // (status, low, high), pops 12
void core_thread_exit();              // method (value), pops 4
void core_thread_yield();             // (status), pops 4
void core_thread_run_slot29();        // method (value), pops 4 -> EAX value
void core_status_refuse_1();          // (status), pops 4
void core_thread_set_async_cancel();  // (status, on), pops 8
void core_thread_test_cancel();       // ()
void core_threads_start();            // method () -> EAX 1
void core_thread_detach();            // ()

// ------------------------------------------------------------ lookups and templates

void core_lookup_or_fallback();   // method (key), pops 4 -> EAX
void core_companion_available();  // method () -> AL
void core_split_and_resolve();    // method (status, text, 3 words), pops 20
void core_companion_lookup();     // method (status, value, text, n, &d, &f, w, &w), pops 32
void core_expand_template();      // method (status, 5 values, template, buffer, size), pops 36

// ------------------------------------------------------------ decoders

void core_decode_type_name();          // cdecl (source, output, room)
void core_decode_function_name();      // (status, name, output, room, unused), pops 20
void core_elf_swap_file_header();      // EAX = header
void core_elf_swap_section_headers();  // EAX = count, ECX = first header
void core_elf_swap_symbols();          // EAX = count, ECX = first symbol
void core_elf_section_header();        // method (index), pops 4 -> EAX header or 0
void core_flags_to_text();             // EBX = output; cdecl (flags, table) -> EAX output

namespace cio {

// Stream virtual slots used by the readers and the stream methods.
inline constexpr uint32_t kStreamSlot22 = 22;
inline constexpr uint32_t kStreamOpen = 23;       // StdioFileStream: (path, mode text) -> EAX
inline constexpr uint32_t kStreamRead = 25;       // (buffer, size, count) -> EAX
inline constexpr uint32_t kStreamOpenName = 27;   // StreamObject: (name) -> EAX > 0 when open
inline constexpr uint32_t kStreamGetChar = 31;    // () -> EAX 0..255 or -1
inline constexpr uint32_t kLogWrite = 27;         // log object: (text, length, 1)
inline constexpr uint32_t kLogFlush = 30;         // log object: ()

// StdioFileStream fields (unk_<hex>: a field whose meaning is unknown).
inline constexpr uint32_t kStdioPath = 12;
inline constexpr uint32_t kStdioMode = 20;
inline constexpr uint32_t kStdioFile = 24;
inline constexpr uint32_t kStdioUnk_24 = 36;
inline constexpr uint32_t kStdioUnk_28 = 40;

// Print gates and objects.
inline constexpr uint32_t kDebugToLog = 0x003946D8;
inline constexpr uint32_t kDebugToConsole = 0x003946D9;
inline constexpr uint32_t kDebugToDebugger = 0x003946DA;
inline constexpr uint32_t kErrorToLog = 0x003946DB;
inline constexpr uint32_t kErrorToConsole = 0x003946DC;
inline constexpr uint32_t kErrorToDebugger = 0x003946DD;
inline constexpr uint32_t kDebugLog = 0x003B7250;
inline constexpr uint32_t kErrorLog = 0x003B7254;
inline constexpr uint32_t kMessageCallback = 0x003946F0;
inline constexpr uint32_t kClockObject = 0x003B7260;
inline constexpr uint32_t kHitchLast = 0x003B72D8;
inline constexpr uint32_t kHitchOlder = 0x003B72E0;
inline constexpr uint32_t kPrintBufferSize = 4096;

// Routines of the game image's run-time library and development kit, called
// by guest address.
inline constexpr uint32_t kRtlFclose = 0x00293678;
inline constexpr uint32_t kRtlFread = 0x00292C8E;
inline constexpr uint32_t kRtlFwrite = 0x00292DF1;
inline constexpr uint32_t kRtlFflush = 0x00293EA0;
inline constexpr uint32_t kRtlFseek = 0x00292ECC;
inline constexpr uint32_t kRtlFtell = 0x00293077;
inline constexpr uint32_t kRtlFscanf = 0x00293F1C;
inline constexpr uint32_t kRtlVfprintf = 0x00293B24;
inline constexpr uint32_t kRtlFgetc = 0x00293F66;
inline constexpr uint32_t kRtlUngetc = 0x00294022;
inline constexpr uint32_t kRtlFputc = 0x00294067;
inline constexpr uint32_t kRtlFgets = 0x002940BF;
inline constexpr uint32_t kRtlFputs = 0x00294145;
inline constexpr uint32_t kRtlIsspace = 0x00293554;
inline constexpr uint32_t kRtlSscanf = 0x00293786;
inline constexpr uint32_t kRtlStrchr = 0x00293910;
inline constexpr uint32_t kRtlStricmp = 0x00291E25;
inline constexpr uint32_t kRtlStrstr = 0x002930C0;
inline constexpr uint32_t kRtlVsnprintf = 0x00293ACE;
inline constexpr uint32_t kRtlPrintf = 0x00293A68;
inline constexpr uint32_t kRtlVprintf = 0x00293A09;
inline constexpr uint32_t kRtlFprintf = 0x00293B81;
inline constexpr uint32_t kXapiSleep = 0x00016A9C;

// Image texts and tables.
inline constexpr uint32_t kScanCountSuffix = 0x003185FC;   // memory text scan: "%n"-like
inline constexpr uint32_t kKeywordFormat = 0x003185E4;
inline constexpr uint32_t kKeywordTable = 0x00316C04;      // three text pointers
inline constexpr uint32_t kNoPrefixEntry = 0x003172A8;     // one character + terminator
inline constexpr uint32_t kPathSeparator = 0x00311058;     // one character + terminator
inline constexpr uint32_t kLineFormat = 0x003185CC;        // one text argument
inline constexpr uint32_t kPrefixFormat = 0x00318684;      // (prefix, name)
inline constexpr uint32_t kScanFormatA = 0x00318694;
inline constexpr uint32_t kScanFormatB = 0x0031869C;
inline constexpr uint32_t kReopenModeTable = 0x0005FF44;   // seven case addresses
inline constexpr uint32_t kReopenModeText1 = 0x00312410;
inline constexpr uint32_t kReopenModeText2 = 0x003186FC;
inline constexpr uint32_t kReopenModeText3 = 0x00318700;
inline constexpr uint32_t kReopenModeText4 = 0x003124E0;
inline constexpr uint32_t kValueFormat = 0x003185B8;
inline constexpr uint32_t kNumberFormat = 0x00311054;
inline constexpr uint32_t kCharFormat = 0x003185C0;
inline constexpr uint32_t kDefaultTemplate = 0x003185D0;
inline constexpr uint32_t kTemplateGlobal = 0x003B65B4;
inline constexpr uint32_t kTemplateNewline = 0x003112FC;
inline constexpr uint32_t kTemplateReturn = 0x003185C4;
inline constexpr uint32_t kTemplateTab = 0x003185C8;
inline constexpr uint32_t kTemplateByteTable = 0x00057540;  // characters '"'..'s'
inline constexpr uint32_t kTemplateJumpTable = 0x0005751C;
inline constexpr uint32_t kDecoderSeparator = 0x003186B8;   // two characters
inline constexpr uint32_t kDecoderCtorName = 0x00316FBC;
inline constexpr uint32_t kDecoderDtorName = 0x00316FB4;
inline constexpr uint32_t kOperatorTable = 0x00394730;      // {encoded, readable} pairs
inline constexpr uint32_t kFlagSeparator = 0x0030AC04;
inline constexpr uint32_t kFlagFirst = 0x003186BC;
inline constexpr uint32_t kFlagFormat = 0x0030A93C;

}  // namespace cio
