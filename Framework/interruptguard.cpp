#include "interruptguard.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Read by the signal handler, so lock-free atomics only.
std::atomic<bool> armed{false};
std::atomic<bool> ctrl_c_seen{false};
// While the handler goes in, it is not yet known whether the program ignores
// SIGINT (the handler it replaces tells): a Ctrl-C then is held back, and
// dropped or passed on once that is known.
std::atomic<bool> installing{false};
std::atomic<bool> held_back{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the SIGINT handler needs lock-free flags");

// The handler's one way to reach the stopper thread: posting a semaphore is
// safe in a signal handler, calling into a plug-in is not.
sem_t wake_stopper;

// The instance of the armed call. `instance_lock` is held while the stopper
// asks it to stop, so disarming waits for that request to end before the
// object, and with it the instance, can be freed.
pthread_mutex_t instance_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t call_ended = PTHREAD_COND_INITIALIZER;
iSAT* armed_instance = nullptr;
const char* armed_type_name = nullptr;
thread_local bool armed_here = false;
bool stopper_running = false;

// Some libraries forget a stop request that comes just before their search
// starts, so the request is repeated at this pace until the call ends.
const long REPEAT_NANOSECONDS = 10 * 1000 * 1000;

timespec repeat_deadline() {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += REPEAT_NANOSECONDS;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Asks the armed instance to stop until its call ends. A plug-in that cannot
// be interrupted is asked once; its call then runs to its end.
void stop_armed_call() {
    pthread_mutex_lock(&instance_lock);
    bool stoppable = true;
    while (armed_instance != nullptr && ctrl_c_seen.load()) {
        iSAT* const instance = armed_instance;
        if (stoppable) stoppable = !call_plugin(armed_type_name, [instance] { instance->interrupt(); });
        if (stoppable) {
            timespec deadline = repeat_deadline();
            pthread_cond_timedwait(&call_ended, &instance_lock, &deadline);
        } else {
            pthread_cond_wait(&call_ended, &instance_lock);
        }
    }
    pthread_mutex_unlock(&instance_lock);
}

// Async-signal-safe: called by the handler.
void ask_to_stop() {
    ctrl_c_seen.store(true);
    sem_post(&wake_stopper);
}

void* stopper(void*) {
    for (;;) {
        while (sem_wait(&wake_stopper) != 0) {
        }
        stop_armed_call();
    }
    return nullptr;
}

void lock_for_fork() { pthread_mutex_lock(&instance_lock); }
void unlock_after_fork() { pthread_mutex_unlock(&instance_lock); }

// Only the forking thread lives on in the child: the stopper is started
// again by the child's first armed call.
void reset_in_child() {
    pthread_mutex_unlock(&instance_lock);
    pthread_cond_init(&call_ended, nullptr);
    sem_init(&wake_stopper, 0, 0);
    armed_instance = nullptr;
    armed.store(false);
    ctrl_c_seen.store(false);
    installing.store(false);
    held_back.store(false);
    stopper_running = false;
}

// Started by the first armed call, with every signal blocked so that the
// process's signals go to the interpreter's threads. If it cannot be started,
// Ctrl-C still cancels the call, once the call has run to its end.
void start_stopper() {
    static bool prepared = false;
    if (!prepared) {
        sem_init(&wake_stopper, 0, 0);
        pthread_atfork(lock_for_fork, unlock_after_fork, reset_in_child);
        prepared = true;
    }
    sigset_t all, kept;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &kept);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    stopper_running = pthread_create(&thread, &attributes, stopper, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

std::atomic<unsigned> forks_seen{0};
void count_fork() { forks_seen.fetch_add(1); }

// Installs sigint_handler and answers the handler it replaced. The handler
// goes in first and the one it replaces is looked at after: a system call
// per signal change is much of a short call, and a separate look first would
// be one more. A Ctrl-C that came while it went in came before the call, and
// the handler it was meant for gets it, as it would have before.
PyOS_sighandler_t install_handler() {
    for (;;) {
        held_back.store(false);
        installing.store(true);
        const PyOS_sighandler_t previous = PyOS_setsig(SIGINT, sigint_handler);
        if (!held_back.load() || previous == SIG_IGN) return previous;
        PyOS_setsig(SIGINT, previous);
        raise(SIGINT);
    }
}

}  // namespace

// Whether a thread is the process's first one changes only in the child of a
// fork, where the forking thread becomes the first: each thread keeps its
// answer until the next fork, as asking costs two system calls, which is
// much of a short call.
bool is_main_thread() {
    static const bool counting_forks = pthread_atfork(nullptr, nullptr, count_fork) == 0;
    thread_local bool answer = false;
    thread_local unsigned answered_after = 0;
    thread_local bool answered = false;
    const unsigned forks = forks_seen.load();
    if (!answered || !counting_forks || answered_after != forks) {
        answer = getpid() == static_cast<pid_t>(syscall(SYS_gettid));
        answered_after = forks;
        answered = true;
    }
    return answer;
}

PyOS_sighandler_t arm_ctrl_c(iSAT* instance, const char* type_name) {
    if (!is_main_thread()) return nullptr;
    const PyOS_sighandler_t previous = install_handler();
    if (previous == SIG_IGN) {
        // A program that ignores SIGINT, as the workers of a process pool
        // do, expects its calls to run on whatever the terminal sends.
        PyOS_setsig(SIGINT, SIG_IGN);
        installing.store(false);
        held_back.store(false);
        return nullptr;
    }
    if (!stopper_running) start_stopper();
    pthread_mutex_lock(&instance_lock);
    // Cleared under the lock: the stopper never sees this call together with
    // a Ctrl-C that came during an earlier one.
    ctrl_c_seen.store(false);
    armed_instance = instance;
    armed_type_name = type_name;
    pthread_mutex_unlock(&instance_lock);
    armed_here = true;
    // The handler is put back before disarming: no Ctrl-C meets the handler
    // while it is disarmed, but for one held back while the call was armed,
    // which stops the call.
    armed.store(true);
    installing.store(false);
    if (held_back.exchange(false)) ask_to_stop();
    return previous;
}

bool disarm_ctrl_c(PyOS_sighandler_t previous) {
    if (!armed_here) return false;
    PyOS_setsig(SIGINT, previous);
    armed.store(false);
    armed_here = false;
    pthread_mutex_lock(&instance_lock);
    armed_instance = nullptr;
    pthread_cond_signal(&call_ended);
    pthread_mutex_unlock(&instance_lock);
    return ctrl_c_seen.load();
}

bool ctrl_c_pending() { return armed_here && ctrl_c_seen.load(); }

void sigint_handler(int) {
    // Held back, then looked at again: either the arming sees it held back
    // or this sees the call armed.
    if (!armed.load() && installing.load()) held_back.store(true);
    if (!armed.load()) return;
    const int saved_errno = errno;
    ask_to_stop();
    errno = saved_errno;
}
