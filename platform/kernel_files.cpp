// The kernel's files as the run-time library's stdio and the kit's file
// search see them.
#include "kernel/files/file_ops.h"
#include "platform/crt.h"
#include "platform/startup.h"
#include "platform/xapi.h"

void platform_use_kernel_files() {
    crt_set_file_ops(xbox_crt_file_ops());
    xapi_set_dir_ops(xbox_xapi_dir_ops());
    xapi_set_handle_close(xbox_xapi_close_handle);
}
