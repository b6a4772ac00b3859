//go:build linux

package signedlink

import (
	"runtime"
	"syscall"
	"time"
	"unsafe"
)

const clockThreadCPUTime = 3 // CLOCK_THREAD_CPUTIME_ID

// lockedThreadTime locks the calling goroutine to its thread and returns a function that reads
// the processor time the thread has used so far: unlike the wall clock, it does not count the
// time other processes (or the collector's own threads) ran. unlock ends the locking.
func lockedThreadTime() (now func() time.Duration, unlock func()) {
	runtime.LockOSThread()
	return func() time.Duration {
		var ts syscall.Timespec
		syscall.Syscall(syscall.SYS_CLOCK_GETTIME, clockThreadCPUTime, uintptr(unsafe.Pointer(&ts)), 0)
		return time.Duration(ts.Nano())
	}, runtime.UnlockOSThread
}
