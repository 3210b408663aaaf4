// Preloaded into every process a test runs (the test executable itself, the
// app it starts, the web engine's processes, helpers such as python or
// node): a connection, a datagram or a name lookup that could leave this
// machine is refused and reported, whoever the user and whatever the
// network. Loopback, unix and netlink sockets pass; so do names of this
// machine ("localhost") and numeric addresses, whose lookup sends nothing.
// Names under the top-level domains kept for tests (".test", ".invalid",
// ".example") exist nowhere: they get "no such name" without a question to a
// name server, and no report.
//
// A refusal is written to stderr and, when ZELM_NETWORK_GUARD_REPORT names a
// file, appended to it as one line: the test entry turns those lines into a
// failure of the running test (tests/support/NetworkGuard.h).
//
// Built without the sanitizers: it is preloaded into programs that have none.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

// Looked up by the test entry: present when the guard is loaded.
__attribute__((visibility("default"))) const char zelm_network_guard_loaded[] = "zelm network guard";

static void report(const char *what)
{
    char line[600];
    const int length = snprintf(line, sizeof line, "zelm network guard: refused %s (%s, process %d)\n", what,
                                program_invocation_short_name, (int)getpid());
    if (length <= 0)
        return;
    const size_t size = (size_t)length < sizeof line ? (size_t)length : sizeof line - 1;
    const int saved = errno;
    (void)!write(STDERR_FILENO, line, size);
    const char *file = getenv("ZELM_NETWORK_GUARD_REPORT");
    if (file && *file) {
        // One write per line with O_APPEND: processes never interleave.
        const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!write(fd, line, size);
            close(fd);
        }
    }
    errno = saved;
}

// The definition this one stands in front of (libc's, or a sanitizer's
// interceptor), looked up once.
#define REAL(name, type)                                                                                             \
    static type real_##name;                                                                                         \
    type name##_next = __atomic_load_n(&real_##name, __ATOMIC_RELAXED);                                             \
    if (!name##_next) {                                                                                              \
        *(void **)(&name##_next) = dlsym(RTLD_NEXT, #name);                                                          \
        __atomic_store_n(&real_##name, name##_next, __ATOMIC_RELAXED);                                              \
    }

typedef int (*connect_type)(int, const struct sockaddr *, socklen_t);
typedef ssize_t (*sendto_type)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
typedef ssize_t (*sendmsg_type)(int, const struct msghdr *, int);
typedef int (*sendmmsg_type)(int, struct mmsghdr *, unsigned int, int);
typedef int (*getaddrinfo_type)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
typedef struct hostent *(*gethostbyname_type)(const char *);
typedef struct hostent *(*gethostbyname2_type)(const char *, int);
typedef int (*gethostbyname_r_type)(const char *, struct hostent *, char *, size_t, struct hostent **, int *);
typedef int (*gethostbyname2_r_type)(const char *, int, struct hostent *, char *, size_t, struct hostent **, int *);
typedef int (*getnameinfo_type)(const struct sockaddr *, socklen_t, char *, socklen_t, char *, socklen_t, int);
typedef struct hostent *(*gethostbyaddr_type)(const void *, socklen_t, int);

static int isLoopbackV4(in_addr_t address)
{
    const uint32_t host = ntohl(address);
    // 0.0.0.0 is this machine to connect() as well.
    return (host >> 24) == 127 || host == INADDR_ANY;
}

// Addresses a socket may reach: this machine's, and anything that is not an
// internet or link-layer address (unix, netlink, unspecified).
static int isLocalAddress(const struct sockaddr *address, socklen_t length)
{
    if (!address || length < (socklen_t)sizeof(sa_family_t))
        return 1;
    switch (address->sa_family) {
    case AF_INET:
        return length >= (socklen_t)sizeof(struct sockaddr_in)
               && isLoopbackV4(((const struct sockaddr_in *)(const void *)address)->sin_addr.s_addr);
    case AF_INET6: {
        if (length < (socklen_t)sizeof(struct sockaddr_in6))
            return 0;
        const struct in6_addr *a = &((const struct sockaddr_in6 *)(const void *)address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(a) || IN6_IS_ADDR_UNSPECIFIED(a))
            return 1;
        if (IN6_IS_ADDR_V4MAPPED(a)) {
            in_addr_t v4;
            memcpy(&v4, &a->s6_addr[12], sizeof v4);
            return isLoopbackV4(v4);
        }
        return 0;
    }
    case AF_PACKET:
        return 0;
    default:
        return 1;
    }
}

static void describeAddress(const struct sockaddr *address, char *out, size_t size)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        const struct sockaddr_in *in = (const struct sockaddr_in *)(const void *)address;
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        snprintf(out, size, "%s:%u", text, ntohs(in->sin_port));
    } else if (address->sa_family == AF_INET6) {
        const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)(const void *)address;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) { // a dual-stack socket's IPv4 peer
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
            snprintf(out, size, "%s:%u", text, ntohs(in6->sin6_port));
        } else {
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            snprintf(out, size, "[%s]:%u", text, ntohs(in6->sin6_port));
        }
    } else {
        snprintf(out, size, "an address of family %d", address->sa_family);
    }
}

static int refuseAddress(const char *what, const struct sockaddr *address)
{
    char where[INET6_ADDRSTRLEN + 16];
    char line[INET6_ADDRSTRLEN + 64];
    describeAddress(address, where, sizeof where);
    snprintf(line, sizeof line, "%s %s", what, where);
    report(line);
    errno = ENETUNREACH;
    return -1;
}

// glibc declares these two with a transparent union of address types.
int connect(int fd, __CONST_SOCKADDR_ARG to, socklen_t length)
{
    REAL(connect, connect_type)
    const struct sockaddr *address = to.__sockaddr__;
    if (!isLocalAddress(address, length)) {
        // A datagram socket's connect() sends nothing (Chromium connects one
        // to see whether IPv6 is routed): refused quietly, so it has no peer;
        // what it would send is refused where it is sent.
        int type = 0;
        socklen_t size = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM) {
            errno = ENETUNREACH;
            return -1;
        }
        return refuseAddress("a connection to", address);
    }
    return connect_next(fd, address, length);
}

ssize_t sendto(int fd, const void *data, size_t size, int flags, __CONST_SOCKADDR_ARG to, socklen_t length)
{
    REAL(sendto, sendto_type)
    const struct sockaddr *address = to.__sockaddr__;
    if (address && !isLocalAddress(address, length))
        return refuseAddress("a datagram to", address);
    return sendto_next(fd, data, size, flags, address, length);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
    REAL(sendmsg, sendmsg_type)
    if (message && message->msg_name && !isLocalAddress(message->msg_name, message->msg_namelen))
        return refuseAddress("a datagram to", message->msg_name);
    return sendmsg_next(fd, message, flags);
}

int sendmmsg(int fd, struct mmsghdr *messages, unsigned int count, int flags)
{
    REAL(sendmmsg, sendmmsg_type)
    for (unsigned int i = 0; messages && i < count; ++i) {
        const struct msghdr *message = &messages[i].msg_hdr;
        if (message->msg_name && !isLocalAddress(message->msg_name, message->msg_namelen))
            return refuseAddress("a datagram to", message->msg_name);
    }
    return sendmmsg_next(fd, messages, count, flags);
}

// Names this machine answers itself (RFC 6761 "localhost" and Debian's
// /etc/hosts aliases of it), and numeric addresses: no resolver is asked.
static int isLocalName(const char *name)
{
    if (!name || !*name)
        return 1;
    struct in6_addr v6;
    struct in_addr v4;
    char plain[256];
    const size_t length = strnlen(name, sizeof plain);
    if (length == sizeof plain)
        return 0;
    memcpy(plain, name, length + 1);
    char *scope = strchr(plain, '%'); // fe80::1%eth0
    if (scope)
        *scope = '\0';
    if (inet_pton(AF_INET6, plain, &v6) == 1 || inet_aton(plain, &v4))
        return 1;
    size_t end = strlen(plain);
    if (end && plain[end - 1] == '.')
        plain[--end] = '\0';
    static const char *const names[] = {"localhost", "localhost.localdomain", "ip6-localhost", "ip6-loopback"};
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i) {
        if (strcasecmp(plain, names[i]) == 0)
            return 1;
    }
    static const char suffix[] = ".localhost";
    return end > sizeof suffix - 1 && strcasecmp(plain + end - (sizeof suffix - 1), suffix) == 0;
}

// Top-level names kept for tests and examples: no name under them exists,
// which this machine can say without asking a name server.
static int isReservedName(const char *name)
{
    static const char *const domains[] = {".test", ".invalid", ".example"};
    const size_t length = strlen(name);
    const size_t end = length && name[length - 1] == '.' ? length - 1 : length;
    for (size_t i = 0; i < sizeof domains / sizeof *domains; ++i) {
        const size_t suffix = strlen(domains[i]);
        if (end > suffix && strncasecmp(name + end - suffix, domains[i], suffix) == 0)
            return 1;
    }
    return 0;
}

enum Lookup { askTheSystem, noSuchName, refused };

// Whether a name may be looked up; a refusal is reported.
static enum Lookup lookup(const char *name)
{
    if (isLocalName(name))
        return askTheSystem;
    if (isReservedName(name))
        return noSuchName;
    char line[400];
    snprintf(line, sizeof line, "a lookup of the name \"%.300s\"", name);
    report(line);
    return refused;
}

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **result)
{
    REAL(getaddrinfo, getaddrinfo_type)
    if (!(hints && (hints->ai_flags & AI_NUMERICHOST)) && lookup(node) != askTheSystem)
        return EAI_NONAME;
    return getaddrinfo_next(node, service, hints, result);
}

struct hostent *gethostbyname(const char *name)
{
    REAL(gethostbyname, gethostbyname_type)
    if (lookup(name) != askTheSystem) {
        h_errno = HOST_NOT_FOUND;
        return NULL;
    }
    return gethostbyname_next(name);
}

struct hostent *gethostbyname2(const char *name, int family)
{
    REAL(gethostbyname2, gethostbyname2_type)
    if (lookup(name) != askTheSystem) {
        h_errno = HOST_NOT_FOUND;
        return NULL;
    }
    return gethostbyname2_next(name, family);
}

int gethostbyname_r(const char *name, struct hostent *entry, char *buffer, size_t size, struct hostent **result,
                    int *error)
{
    REAL(gethostbyname_r, gethostbyname_r_type)
    if (lookup(name) != askTheSystem) {
        *result = NULL;
        *error = HOST_NOT_FOUND;
        return 0;
    }
    return gethostbyname_r_next(name, entry, buffer, size, result, error);
}

int gethostbyname2_r(const char *name, int family, struct hostent *entry, char *buffer, size_t size,
                     struct hostent **result, int *error)
{
    REAL(gethostbyname2_r, gethostbyname2_r_type)
    if (lookup(name) != askTheSystem) {
        *result = NULL;
        *error = HOST_NOT_FOUND;
        return 0;
    }
    return gethostbyname2_r_next(name, family, entry, buffer, size, result, error);
}

// A reverse lookup of another host's address asks a name server.
int getnameinfo(const struct sockaddr *address, socklen_t length, char *host, socklen_t hostLength, char *service,
                socklen_t serviceLength, int flags)
{
    REAL(getnameinfo, getnameinfo_type)
    if (host && hostLength && !(flags & NI_NUMERICHOST) && !isLocalAddress(address, length)) {
        char where[INET6_ADDRSTRLEN + 16];
        char line[INET6_ADDRSTRLEN + 64];
        describeAddress(address, where, sizeof where);
        snprintf(line, sizeof line, "a lookup of the name of %s", where);
        report(line);
        return EAI_NONAME;
    }
    return getnameinfo_next(address, length, host, hostLength, service, serviceLength, flags);
}

struct hostent *gethostbyaddr(const void *address, socklen_t length, int family)
{
    REAL(gethostbyaddr, gethostbyaddr_type)
    int local = 1;
    if (family == AF_INET && length >= (socklen_t)sizeof(struct in_addr)) {
        in_addr_t v4;
        memcpy(&v4, address, sizeof v4);
        local = isLoopbackV4(v4);
    } else if (family == AF_INET6) {
        local = length >= (socklen_t)sizeof(struct in6_addr) && IN6_IS_ADDR_LOOPBACK((const struct in6_addr *)address);
    }
    if (!local) {
        report("a lookup of the name of an address");
        h_errno = HOST_NOT_FOUND;
        return NULL;
    }
    return gethostbyaddr_next(address, length, family);
}

// The resolver's own calls send their query to a name server whatever the name.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define REFUSE_QUERY(name, ...)                                                                                      \
    int name(__VA_ARGS__)                                                                                            \
    {                                                                                                                \
        report("a name server query (" #name ")");                                                                  \
        h_errno = NO_RECOVERY;                                                                                       \
        return -1;                                                                                                   \
    }
REFUSE_QUERY(res_query, const char *a, int b, int c, unsigned char *d, int e)
REFUSE_QUERY(res_search, const char *a, int b, int c, unsigned char *d, int e)
REFUSE_QUERY(res_querydomain, const char *a, const char *b, int c, int d, unsigned char *e, int f)
REFUSE_QUERY(res_send, const unsigned char *a, int b, unsigned char *c, int d)
REFUSE_QUERY(res_nquery, res_state s, const char *a, int b, int c, unsigned char *d, int e)
REFUSE_QUERY(res_nsearch, res_state s, const char *a, int b, int c, unsigned char *d, int e)
REFUSE_QUERY(res_nquerydomain, res_state s, const char *a, const char *b, int c, int d, unsigned char *e, int f)
REFUSE_QUERY(res_nsend, res_state s, const unsigned char *a, int b, unsigned char *c, int d)
#pragma GCC diagnostic pop
