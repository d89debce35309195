// core_threads: mutexes, run-time library loading and program start.
//
// Libraries load by absolute path only. Before a library is loaded, the file
// and every folder above it are checked: a file or folder that users other
// than its owner (and root) may write is refused, with the reason, since
// whoever can replace the file can run code inside the loading program.
//
// Programs start from an argument vector and are waited for; no call runs a
// command line through a shell, so arguments reach the program as plain text.
#pragma once

#include <string>
#include <vector>

// ---- mutexes
struct THR_MUTEX_REC;
using THR_MUTEX = THR_MUTEX_REC*;

// A new (non-recursive) mutex; release it with thr_mutex_delete.
THR_MUTEX thr_mutex_create();
void thr_mutex_delete(THR_MUTEX mutex);
void thr_mutex_lock(THR_MUTEX mutex);
void thr_mutex_unlock(THR_MUTEX mutex);
// Takes the mutex when it is free; false (not taken) when another holds it.
bool thr_mutex_try_lock(THR_MUTEX mutex);

// Pauses the calling thread for ms milliseconds.
void thr_msleep(unsigned ms);

// Scoped lock of a THR_MUTEX.
class THR_MUTEX_LOCK {
public:
    explicit THR_MUTEX_LOCK(THR_MUTEX mutex) : m_mutex(mutex) { thr_mutex_lock(m_mutex); }
    ~THR_MUTEX_LOCK() { thr_mutex_unlock(m_mutex); }
    THR_MUTEX_LOCK(const THR_MUTEX_LOCK&) = delete;
    THR_MUTEX_LOCK& operator=(const THR_MUTEX_LOCK&) = delete;

private:
    THR_MUTEX m_mutex;
};

// ---- run-time libraries
using THR_DRL_HANDLE = void*;
using THR_DRL_FUNCTION = void (*)();

// 1 when the path names a library that thr_drl_load would load; 0 when the
// path is refused (not absolute, missing, writable by others, not a
// library); the reason is then thr_drl_get_error's text.
int thr_drl_is_loadable(const std::string& path);
// Loads the library (it stays loaded until the process ends); null when it
// is refused or the loader fails (reason in thr_drl_get_error).
THR_DRL_HANDLE thr_drl_load(const std::string& path);
// The address of an exported function, or null.
THR_DRL_FUNCTION thr_drl_find_function(THR_DRL_HANDLE library, const std::string& name);
// The reason of the last refusal or failure of this thread's calls.
std::string thr_drl_get_error();

// ---- programs
// Starts the program with the argument vector (args[0] is the program: a
// path, or a bare name looked up as gen_find_helper_program finds it, then
// in PATH), standard input from /dev/null, and waits for it. The exit code,
// or -1 when the program could not be started or did not exit normally
// (reason in *error when given). With stdout_path, standard output goes to
// that file (created 0600, truncated).
int thr_run_program(const std::vector<std::string>& args, std::string* error = nullptr,
                    const std::string& stdout_path = std::string());
