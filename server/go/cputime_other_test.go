//go:build !linux

package signedlink

import "time"

// lockedThreadTime falls back to the wall clock where the thread's processor time is not at hand.
func lockedThreadTime() (now func() time.Duration, unlock func()) {
	started := time.Now()
	return func() time.Duration { return time.Since(started) }, func() {}
}
