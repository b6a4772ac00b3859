package signedlink

import (
	"bufio"
	"bytes"
	"crypto/rand"
	"crypto/sha256"
	"encoding/hex"
	"errors"
	"fmt"
	"io"
	"os"
	"os/exec"
	"runtime"
	"strconv"
	"strings"
	"testing"
)

const residueChildEnv = "SIGNEDLINK_RESIDUE_CHILD"

// TestResidueChild is the child process of TestNoSecretLeftBehind: it reads a secret and a link,
// checks the link, zeroes the secret, says so and waits for its end.
func TestResidueChild(t *testing.T) {
	if os.Getenv(residueChildEnv) == "" {
		return
	}
	in := bufio.NewReader(os.Stdin)
	line, _ := in.ReadString('\n')
	secretHex, link, _ := strings.Cut(strings.TrimSpace(line), " ")
	secret, _ := hex.DecodeString(secretHex)
	r := verifyAt(t, mustNew(t, OneSecret(secret)), link, 0)
	wipe(secret)
	fmt.Printf("%q\n", r.Reason)
	_, _ = io.Copy(io.Discard, in)
}

// TestNoSecretLeftBehind checks that after VerifyAt returns and the caller has zeroed its secret,
// no copy of the secret or of the HMAC key blocks made from it is left in the process: a child
// process checks a link and waits, and this one reads all its writable memory through /proc. The
// derived AES key is only reported: crypto/aes keeps the expanded key, whose first round key is
// the key itself, in memory it does not clear.
func TestNoSecretLeftBehind(t *testing.T) {
	if runtime.GOOS != "linux" {
		t.Skip("reads /proc")
	}
	// A secret of one block or less is the HMAC key itself; a longer one is hashed to make it.
	for _, secretLen := range []int{32, 100} {
		t.Run(fmt.Sprintf("secret of %d bytes", secretLen), func(t *testing.T) {
			noSecretLeftBehind(t, secretLen)
		})
	}
}

func noSecretLeftBehind(t *testing.T, secretLen int) {
	secret := make([]byte, secretLen)
	if _, err := rand.Read(secret); err != nil {
		t.Fatal(err)
	}
	link := mintLink(string(secret), "k1", "https://links.example", "1767226200", []byte(`{}`))
	derived := sha256.Sum256(append(append([]byte(nil), secret...), "lnkv2k1"...))
	macKey := secret
	if len(secret) > blockBytes {
		hashed := sha256.Sum256(secret)
		macKey = hashed[:]
	}
	pad := func(b byte) []byte {
		p := append([]byte(nil), macKey...)
		for i := range p {
			p[i] ^= b
		}
		return p
	}
	needles := []struct {
		name  string
		bytes []byte
	}{{"secret", secret}, {"HMAC key", macKey}, {"inner key block", pad(0x36)}, {"outer key block", pad(0x5c)}}

	child := exec.Command(os.Args[0], "-test.run=^TestResidueChild$")
	child.Env = append(os.Environ(), residueChildEnv+"=1")
	child.Stderr = os.Stderr
	stdin, err := child.StdinPipe()
	if err != nil {
		t.Fatal(err)
	}
	stdout, err := child.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := child.Start(); err != nil {
		t.Fatal(err)
	}
	defer func() {
		stdin.Close()
		_ = child.Process.Kill()
		_ = child.Wait()
	}()
	fmt.Fprintf(stdin, "%x %s\n", secret, link)
	verdict, _ := bufio.NewReader(stdout).ReadString('\n')
	if verdict != strconv.Quote("")+"\n" {
		t.Fatalf("the child's verdict: %q", verdict)
	}
	counts, err := occurrences(child.Process.Pid, append([][]byte{derived[:]}, needlesBytes(needles)...))
	if errors.Is(err, os.ErrPermission) {
		t.Skip("this system lets no process read another's memory")
	}
	if err != nil {
		t.Fatal(err)
	}
	t.Logf("copies of the derived key (crypto/aes's round keys): %d", counts[0])
	for i, n := range needles {
		if counts[i+1] != 0 {
			t.Errorf("%d copies of the %s", counts[i+1], n.name)
		}
	}
}

func needlesBytes(needles []struct {
	name  string
	bytes []byte
}) [][]byte {
	out := make([][]byte, len(needles))
	for i, n := range needles {
		out[i] = n.bytes
	}
	return out
}

// occurrences counts where each needle appears in the writable memory of process pid.
func occurrences(pid int, needles [][]byte) ([]int, error) {
	maps, err := os.ReadFile(fmt.Sprintf("/proc/%d/maps", pid))
	if err != nil {
		return nil, err
	}
	mem, err := os.Open(fmt.Sprintf("/proc/%d/mem", pid))
	if err != nil {
		return nil, err
	}
	defer mem.Close()
	counts := make([]int, len(needles))
	chunk := make([]byte, 1<<20)
	const step = 1<<20 - 64 // chunks overlap, so that a needle across two of them is seen
	for _, line := range strings.Split(strings.TrimSpace(string(maps)), "\n") {
		fields := strings.Fields(line)
		if !strings.HasPrefix(fields[1], "rw") {
			continue
		}
		var from, to int64
		if _, err := fmt.Sscanf(fields[0], "%x-%x", &from, &to); err != nil {
			return nil, err
		}
		for at := from; at < to; at += step {
			n, _ := mem.ReadAt(chunk[:min64(int64(len(chunk)), to-at)], at)
			last := n < len(chunk) // the end of the mapping, or one the kernel will not read
			for i, needle := range needles {
				for j := 0; ; j++ {
					k := bytes.Index(chunk[j:n], needle)
					if k < 0 || (!last && int64(j+k) >= step) {
						break // one that starts in the overlap is counted with the next chunk
					}
					counts[i]++
					j += k
				}
			}
			if last {
				break
			}
		}
	}
	return counts, nil
}

func min64(a, b int64) int64 {
	if a < b {
		return a
	}
	return b
}
