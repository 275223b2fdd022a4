#include "interruptguard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

sigjmp_buf environment;

namespace {
pthread_t armed_thread;
}

bool is_main_thread() { return getpid() == static_cast<pid_t>(syscall(SYS_gettid)); }

void note_armed_thread() { armed_thread = pthread_self(); }

PyOS_sighandler_t set_siginit_solve(PyOS_sighandler_t handler, sigjmp_buf env) {
    if (!is_main_thread()) return nullptr;
    std::memset(env, 0, sizeof(sigjmp_buf));
    return PyOS_setsig(SIGINT, handler);
}

void free_sigint_solve(PyOS_sighandler_t previous) {
    if (is_main_thread()) PyOS_setsig(SIGINT, previous);
}

bool sigint_check_env_init(const sigjmp_buf env) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(env);
    for (std::size_t i = 0; i < sizeof(sigjmp_buf); ++i)
        if (bytes[i] != 0) return true;
    return false;
}

void sigint_handler(int signal_number) {
    if (!sigint_check_env_init(environment)) return;
    // The jump point lives in the main thread's stack: a SIGINT that the
    // kernel handed to another thread is passed on rather than jumped from.
    if (!pthread_equal(pthread_self(), armed_thread)) {
        pthread_kill(armed_thread, signal_number);
        return;
    }
    siglongjmp(environment, -1);
}
