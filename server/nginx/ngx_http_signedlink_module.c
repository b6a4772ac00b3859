/*
 * ngx_http_signedlink_module: verifies signed links where requests arrive.
 * For a location with "signedlink on", the link of the request (the expected
 * base URL, or the scheme and Host, then the request target with the escapes
 * that clients add undone) is checked and opened with the keys read from
 * files at configuration time, by the project's own opener (C++, linked in
 * from the signedlink_nginx_core archive). The result is in variables
 * ($signedlink_status, $signedlink_kid, ...); in deny mode a refused link is
 * answered at once (403 with the reason word, 410 when expired, or 404 for
 * every refusal). With a single-use zone, a valid link's nonce is kept in
 * shared memory until the link's expiry plus the leeway, and a second use is
 * REPLAYED. Nothing secret or claim-bearing is ever written to the error log.
 */

#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include "signedlink_nginx.h"

#ifdef SIGNEDLINK_NGINX_TEST_CLOCK
/* The test build: one more directive, signedlink_test_now, takes the clock
 * from a complex value, so that the shared corpus can run at its own times.
 * Never built into the module a server loads. */
#define ngx_http_signedlink_module ngx_http_signedlink_test_module
#endif

#define SL_MODE_DENY       0
#define SL_MODE_VARIABLES  1

/* The module's own verdicts, after the opener's. */
#define SL_REPLAYED        100
#define SL_STORE_FULL      101

#define SL_NONCE_LEN       16

typedef struct {
    ngx_flag_t                  enable;
    sl_nginx_keys              *keys;
    ngx_str_t                   base_url;
    ngx_str_t                   origin;       /* base_url's scheme and authority */
    ngx_str_t                   expected_kid;
    ngx_str_t                   key_label;
    ngx_int_t                   leeway_set;
    int64_t                     leeway;
    ngx_int_t                   max_len_set;
    int64_t                     max_len;
    ngx_http_complex_value_t   *link;
    ngx_uint_t                  mode;
    ngx_uint_t                  refusal_status;
    ngx_uint_t                  expired_status;
    ngx_shm_zone_t             *zone;
    sl_nginx_verifier          *verifier;
#ifdef SIGNEDLINK_NGINX_TEST_CLOCK
    ngx_http_complex_value_t   *test_now;
#endif
} ngx_http_signedlink_loc_conf_t;

/* The seen nonces: one node in two trees, by nonce and by the time it may be
 * forgotten (the link's expiry plus the leeway). */
typedef struct {
    ngx_rbtree_node_t           by_nonce;
    ngx_rbtree_node_t           by_expiry;
    u_char                      nonce[SL_NONCE_LEN];
} ngx_http_signedlink_seen_t;

typedef struct {
    ngx_rbtree_t                nonces;
    ngx_rbtree_node_t           nonces_sentinel;
    ngx_rbtree_t                expiries;
    ngx_rbtree_node_t           expiries_sentinel;
} ngx_http_signedlink_shctx_t;

typedef struct {
    ngx_http_signedlink_shctx_t *sh;
    ngx_slab_pool_t             *shpool;
} ngx_http_signedlink_zone_t;

/* One request's verdict, kept across internal redirects (in a cleanup of the
 * request's pool, like the realip module keeps its address), so that a
 * redirect does not check the link again and find its own nonce. */
typedef struct {
    ngx_http_signedlink_loc_conf_t *conf;
    ngx_str_t                   link;
    sl_nginx_result             result;
    int                         status;
    const char                 *reason;
} ngx_http_signedlink_ctx_t;

static ngx_int_t ngx_http_signedlink_init(ngx_conf_t *cf);
static ngx_int_t ngx_http_signedlink_add_variables(ngx_conf_t *cf);
static void *ngx_http_signedlink_create_loc_conf(ngx_conf_t *cf);
static char *ngx_http_signedlink_merge_loc_conf(ngx_conf_t *cf, void *parent, void *child);
static char *ngx_http_signedlink_key(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_signedlink_int64(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_signedlink_zone(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_signedlink_single_use(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_signedlink_status_code(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);

static ngx_conf_enum_t ngx_http_signedlink_modes[] = {
    { ngx_string("deny"), SL_MODE_DENY },
    { ngx_string("variables"), SL_MODE_VARIABLES },
    { ngx_null_string, 0 }
};

static ngx_command_t ngx_http_signedlink_commands[] = {

    { ngx_string("signedlink"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_FLAG,
      ngx_conf_set_flag_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, enable),
      NULL },

    { ngx_string("signedlink_key"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE2,
      ngx_http_signedlink_key,
      NGX_HTTP_LOC_CONF_OFFSET,
      0,
      NULL },

    { ngx_string("signedlink_base_url"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_str_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, base_url),
      NULL },

    { ngx_string("signedlink_expected_kid"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_str_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, expected_kid),
      NULL },

    { ngx_string("signedlink_key_label"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_str_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, key_label),
      NULL },

    { ngx_string("signedlink_leeway"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_signedlink_int64,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, leeway),
      NULL },

    { ngx_string("signedlink_max_link_length"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_signedlink_int64,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, max_len),
      NULL },

    { ngx_string("signedlink_link"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_set_complex_value_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, link),
      NULL },

    { ngx_string("signedlink_mode"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_enum_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, mode),
      &ngx_http_signedlink_modes },

    { ngx_string("signedlink_refusal_status"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_signedlink_status_code,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, refusal_status),
      NULL },

    { ngx_string("signedlink_expired_status"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_signedlink_status_code,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, expired_status),
      NULL },

    { ngx_string("signedlink_single_use_zone"),
      NGX_HTTP_MAIN_CONF|NGX_CONF_TAKE2,
      ngx_http_signedlink_zone,
      0,
      0,
      NULL },

    { ngx_string("signedlink_single_use"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_signedlink_single_use,
      NGX_HTTP_LOC_CONF_OFFSET,
      0,
      NULL },

#ifdef SIGNEDLINK_NGINX_TEST_CLOCK
    { ngx_string("signedlink_test_now"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_set_complex_value_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_signedlink_loc_conf_t, test_now),
      NULL },
#endif

      ngx_null_command
};

static ngx_http_module_t ngx_http_signedlink_module_ctx = {
    ngx_http_signedlink_add_variables,     /* preconfiguration */
    ngx_http_signedlink_init,              /* postconfiguration */
    NULL, NULL,                            /* main conf */
    NULL, NULL,                            /* server conf */
    ngx_http_signedlink_create_loc_conf,
    ngx_http_signedlink_merge_loc_conf
};

ngx_module_t ngx_http_signedlink_module = {
    NGX_MODULE_V1,
    &ngx_http_signedlink_module_ctx,
    ngx_http_signedlink_commands,
    NGX_HTTP_MODULE,
    NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    NGX_MODULE_V1_PADDING
};


/* Configuration */

static void
ngx_http_signedlink_free_keys(void *data)
{
    sl_nginx_keys_free(data);
}

static void
ngx_http_signedlink_free_verifier(void *data)
{
    sl_nginx_verifier_free(data);
}

static void *
ngx_http_signedlink_create_loc_conf(ngx_conf_t *cf)
{
    ngx_http_signedlink_loc_conf_t  *conf;

    conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_signedlink_loc_conf_t));
    if (conf == NULL) {
        return NULL;
    }

    /* base_url, expected_kid, key_label: data == NULL when not set. */
    conf->enable = NGX_CONF_UNSET;
    conf->keys = NGX_CONF_UNSET_PTR;
    conf->leeway_set = NGX_CONF_UNSET;
    conf->max_len_set = NGX_CONF_UNSET;
    conf->link = NGX_CONF_UNSET_PTR;
    conf->mode = NGX_CONF_UNSET_UINT;
    conf->refusal_status = NGX_CONF_UNSET_UINT;
    conf->expired_status = NGX_CONF_UNSET_UINT;
    conf->zone = NGX_CONF_UNSET_PTR;
#ifdef SIGNEDLINK_NGINX_TEST_CLOCK
    conf->test_now = NGX_CONF_UNSET_PTR;
#endif

    return conf;
}

static void
ngx_http_signedlink_text(sl_nginx_text *t, ngx_str_t *s)
{
    t->set = s->data != NULL;
    t->data = s->data;
    t->len = s->len;
}

static char *
ngx_http_signedlink_merge_loc_conf(ngx_conf_t *cf, void *parent, void *child)
{
    ngx_http_signedlink_loc_conf_t  *prev = parent;
    ngx_http_signedlink_loc_conf_t  *conf = child;

    char                 err[512];
    sl_nginx_settings    settings;
    ngx_pool_cleanup_t  *cln;

    ngx_conf_merge_value(conf->enable, prev->enable, 0);
    ngx_conf_merge_ptr_value(conf->keys, prev->keys, NULL);
    if (conf->base_url.data == NULL) {
        conf->base_url = prev->base_url;
    }
    if (conf->expected_kid.data == NULL) {
        conf->expected_kid = prev->expected_kid;
    }
    if (conf->key_label.data == NULL) {
        conf->key_label = prev->key_label;
    }
    if (conf->leeway_set == NGX_CONF_UNSET) {
        conf->leeway_set = prev->leeway_set;
        conf->leeway = prev->leeway;
    }
    if (conf->max_len_set == NGX_CONF_UNSET) {
        conf->max_len_set = prev->max_len_set;
        conf->max_len = prev->max_len;
    }
    ngx_conf_merge_ptr_value(conf->link, prev->link, NULL);
    ngx_conf_merge_uint_value(conf->mode, prev->mode, SL_MODE_DENY);
    ngx_conf_merge_uint_value(conf->refusal_status, prev->refusal_status, NGX_HTTP_FORBIDDEN);
    ngx_conf_merge_uint_value(conf->expired_status, prev->expired_status, 410);
    ngx_conf_merge_ptr_value(conf->zone, prev->zone, NULL);
#ifdef SIGNEDLINK_NGINX_TEST_CLOCK
    ngx_conf_merge_ptr_value(conf->test_now, prev->test_now, NULL);
#endif

    if (conf->refusal_status != NGX_HTTP_FORBIDDEN && conf->refusal_status != NGX_HTTP_NOT_FOUND) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "signedlink_refusal_status is 403 or 404, not %ui", conf->refusal_status);
        return NGX_CONF_ERROR;
    }

    if (!conf->enable) {
        return NGX_CONF_OK;
    }

    /* The request target holds the path, so a link is rebuilt from the
     * expected base URL's scheme and authority alone: for the base
     * "https://h/media" and the target "/media/r/v2...", the link is
     * "https://h/media/r/v2...". A base without "://" is taken whole. */
    conf->origin = conf->base_url;
    if (conf->base_url.data != NULL) {
        u_char  *p, *end;

        end = conf->base_url.data + conf->base_url.len;
        p = ngx_strlcasestrn(conf->base_url.data, end, (u_char *) "://", 3 - 1);
        if (p != NULL) {
            p += 3;
            while (p < end && *p != '/' && *p != '?' && *p != '#') {
                p++;
            }
            conf->origin.len = p - conf->base_url.data;
        }
    }

    if (conf->keys == NULL) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "\"signedlink on\" needs at least one \"signedlink_key\"");
        return NGX_CONF_ERROR;
    }

    ngx_memzero(&settings, sizeof(settings));
    ngx_http_signedlink_text(&settings.key_label, &conf->key_label);
    ngx_http_signedlink_text(&settings.expected_kid, &conf->expected_kid);
    ngx_http_signedlink_text(&settings.expected_base_url, &conf->base_url);
    settings.leeway_secs = conf->leeway_set == 1 ? conf->leeway : 0;
    settings.max_link_len = conf->max_len_set == 1 ? conf->max_len : 0;
    if (conf->max_len_set == 1 && conf->max_len == 0) {
        settings.max_link_len = -1;  /* 0 means the default to the C face */
    }

    conf->verifier = sl_nginx_verifier_new(&settings, conf->keys, err, sizeof(err));
    if (conf->verifier == NULL) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "signedlink: %s", err);
        return NGX_CONF_ERROR;
    }

    cln = ngx_pool_cleanup_add(cf->pool, 0);
    if (cln == NULL) {
        sl_nginx_verifier_free(conf->verifier);
        return NGX_CONF_ERROR;
    }
    cln->handler = ngx_http_signedlink_free_verifier;
    cln->data = conf->verifier;

    return NGX_CONF_OK;
}

static char *
ngx_http_signedlink_key(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_signedlink_loc_conf_t  *lcf = conf;

    char                 err[512];
    ngx_str_t           *value, path;
    ngx_pool_cleanup_t  *cln;

    value = cf->args->elts;

    if (lcf->keys == NGX_CONF_UNSET_PTR) {
        cln = ngx_pool_cleanup_add(cf->pool, 0);
        if (cln == NULL) {
            return NGX_CONF_ERROR;
        }
        lcf->keys = sl_nginx_keys_new();
        cln->handler = ngx_http_signedlink_free_keys;
        cln->data = lcf->keys;
    }

    path = value[2];
    if (ngx_conf_full_name(cf->cycle, &path, 1) != NGX_OK) {
        return NGX_CONF_ERROR;
    }

    /* The key files are read here, by the master process, at every start and
     * reload; the workers inherit the secrets and never open the files. */
    if (sl_nginx_keys_add_file(lcf->keys, value[1].data, value[1].len, (const char *) path.data,
                               err, sizeof(err))
        != 0)
    {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "signedlink_key: %s", err);
        return NGX_CONF_ERROR;
    }

    return NGX_CONF_OK;
}

/* A whole number of the signed 64-bit range, in decimal (no unit: the leeway
 * is seconds, the length bytes); the verifier then checks its range. */
static char *
ngx_http_signedlink_int64(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    char  *p = conf;

    int64_t      *field, v;
    ngx_int_t    *set;
    ngx_str_t    *value;
    ngx_uint_t    i, negative;
    uint64_t      u, limit;

    field = (int64_t *) (p + cmd->offset);
    set = cmd->offset == offsetof(ngx_http_signedlink_loc_conf_t, leeway)
              ? &((ngx_http_signedlink_loc_conf_t *) conf)->leeway_set
              : &((ngx_http_signedlink_loc_conf_t *) conf)->max_len_set;
    if (*set != NGX_CONF_UNSET) {
        return "is duplicate";
    }

    value = cf->args->elts;
    i = 0;
    negative = value[1].len > 0 && value[1].data[0] == '-';
    if (negative) {
        i = 1;
    }
    if (i == value[1].len || value[1].len - i > 19) {
        goto invalid;
    }
    u = 0;
    for ( /* void */ ; i < value[1].len; i++) {
        if (value[1].data[i] < '0' || value[1].data[i] > '9') {
            goto invalid;
        }
        u = u * 10 + (uint64_t) (value[1].data[i] - '0');
    }
    limit = negative ? (uint64_t) 1 << 63 : ((uint64_t) 1 << 63) - 1;
    if (u > limit) {
        goto invalid;
    }
    v = negative ? (int64_t) (0 - u) : (int64_t) u;

    *field = v;
    *set = 1;
    return NGX_CONF_OK;

invalid:
    ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                       "\"%V\" takes a whole number (seconds or bytes), not \"%V\"", &cmd->name, &value[1]);
    return NGX_CONF_ERROR;
}

static char *
ngx_http_signedlink_status_code(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    char  *p = conf;

    ngx_int_t    n;
    ngx_str_t   *value;
    ngx_uint_t  *field;

    field = (ngx_uint_t *) (p + cmd->offset);
    if (*field != NGX_CONF_UNSET_UINT) {
        return "is duplicate";
    }
    value = cf->args->elts;
    n = ngx_atoi(value[1].data, value[1].len);
    if (n < 400 || n > 599) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "\"%V\" takes a status from 400 to 599, not \"%V\"",
                           &cmd->name, &value[1]);
        return NGX_CONF_ERROR;
    }
    *field = (ngx_uint_t) n;
    return NGX_CONF_OK;
}


/* The single-use zone */

static void
ngx_http_signedlink_nonce_insert(ngx_rbtree_node_t *temp, ngx_rbtree_node_t *node,
    ngx_rbtree_node_t *sentinel)
{
    ngx_rbtree_node_t          **p;
    ngx_http_signedlink_seen_t  *n, *t;

    for ( ;; ) {
        if (node->key < temp->key) {
            p = &temp->left;
        } else if (node->key > temp->key) {
            p = &temp->right;
        } else {
            n = (ngx_http_signedlink_seen_t *) node;
            t = (ngx_http_signedlink_seen_t *) temp;
            p = ngx_memcmp(n->nonce, t->nonce, SL_NONCE_LEN) < 0 ? &temp->left : &temp->right;
        }
        if (*p == sentinel) {
            break;
        }
        temp = *p;
    }

    *p = node;
    node->parent = temp;
    node->left = sentinel;
    node->right = sentinel;
    ngx_rbt_red(node);
}

static ngx_int_t
ngx_http_signedlink_init_zone(ngx_shm_zone_t *shm_zone, void *data)
{
    ngx_http_signedlink_zone_t  *octx = data;
    ngx_http_signedlink_zone_t  *ctx = shm_zone->data;
    size_t                       len;

    if (octx) {
        /* A reload keeps the zone, and with it every nonce already seen. */
        ctx->sh = octx->sh;
        ctx->shpool = octx->shpool;
        return NGX_OK;
    }

    ctx->shpool = (ngx_slab_pool_t *) shm_zone->shm.addr;
    if (shm_zone->shm.exists) {
        ctx->sh = ctx->shpool->data;
        return NGX_OK;
    }

    ctx->sh = ngx_slab_alloc(ctx->shpool, sizeof(ngx_http_signedlink_shctx_t));
    if (ctx->sh == NULL) {
        return NGX_ERROR;
    }
    ctx->shpool->data = ctx->sh;
    ngx_rbtree_init(&ctx->sh->nonces, &ctx->sh->nonces_sentinel, ngx_http_signedlink_nonce_insert);
    ngx_rbtree_init(&ctx->sh->expiries, &ctx->sh->expiries_sentinel, ngx_rbtree_insert_value);

    len = sizeof(" in signedlink single-use zone \"\"") + shm_zone->shm.name.len;
    ctx->shpool->log_ctx = ngx_slab_alloc(ctx->shpool, len);
    if (ctx->shpool->log_ctx == NULL) {
        return NGX_ERROR;
    }
    ngx_sprintf(ctx->shpool->log_ctx, " in signedlink single-use zone \"%V\"%Z", &shm_zone->shm.name);
    /* A full zone refuses links (see the handler); the slab allocator's own
     * "no memory" messages would repeat that for every request. */
    ctx->shpool->log_nomem = 0;

    return NGX_OK;
}

static char *
ngx_http_signedlink_zone(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ssize_t                      size;
    ngx_str_t                   *value;
    ngx_shm_zone_t              *shm_zone;
    ngx_http_signedlink_zone_t  *ctx;

    value = cf->args->elts;
    size = ngx_parse_size(&value[2]);
    if (size == NGX_ERROR || size < (ssize_t) (8 * ngx_pagesize)) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "signedlink_single_use_zone \"%V\": size \"%V\" is "
                           "invalid or below %uz", &value[1], &value[2], 8 * ngx_pagesize);
        return NGX_CONF_ERROR;
    }

    ctx = ngx_pcalloc(cf->pool, sizeof(ngx_http_signedlink_zone_t));
    if (ctx == NULL) {
        return NGX_CONF_ERROR;
    }

    shm_zone = ngx_shared_memory_add(cf, &value[1], size, &ngx_http_signedlink_module);
    if (shm_zone == NULL) {
        return NGX_CONF_ERROR;
    }
    if (shm_zone->data) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "signedlink_single_use_zone \"%V\" is given twice",
                           &value[1]);
        return NGX_CONF_ERROR;
    }
    shm_zone->init = ngx_http_signedlink_init_zone;
    shm_zone->data = ctx;

    return NGX_CONF_OK;
}

static char *
ngx_http_signedlink_single_use(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_signedlink_loc_conf_t  *lcf = conf;
    ngx_str_t                       *value;

    if (lcf->zone != NGX_CONF_UNSET_PTR) {
        return "is duplicate";
    }
    value = cf->args->elts;
    if (value[1].len == 3 && ngx_strncmp(value[1].data, "off", 3) == 0) {
        lcf->zone = NULL;
        return NGX_CONF_OK;
    }
    /* Size 0: the zone is declared by signedlink_single_use_zone, before or after. */
    lcf->zone = ngx_shared_memory_add(cf, &value[1], 0, &ngx_http_signedlink_module);
    if (lcf->zone == NULL) {
        return NGX_CONF_ERROR;
    }
    return NGX_CONF_OK;
}

/* ngx_http_signedlink_claim_nonce records nonce as used until forget_at;
 * NGX_OK when it was not in use, NGX_DECLINED when it was (a replay),
 * NGX_BUSY when the zone has no room even after forgetting what expired. */
static ngx_int_t
ngx_http_signedlink_claim_nonce(ngx_shm_zone_t *shm_zone, const u_char *nonce, int64_t forget_at, int64_t now)
{
    ngx_http_signedlink_zone_t  *ctx = shm_zone->data;
    ngx_http_signedlink_seen_t  *seen;
    ngx_rbtree_node_t           *node, *sentinel;
    ngx_rbtree_key_t             hash;
    ngx_int_t                    rc;

    hash = ngx_crc32_short((u_char *) nonce, SL_NONCE_LEN);

    ngx_shmtx_lock(&ctx->shpool->mutex);

    /* Forget the nonces whose links can no longer be valid. */
    sentinel = ctx->sh->expiries.sentinel;
    while (ctx->sh->expiries.root != sentinel) {
        node = ngx_rbtree_min(ctx->sh->expiries.root, sentinel);
        if ((int64_t) node->key > now) {
            break;
        }
        seen = (ngx_http_signedlink_seen_t *)
                   ((u_char *) node - offsetof(ngx_http_signedlink_seen_t, by_expiry));
        ngx_rbtree_delete(&ctx->sh->expiries, &seen->by_expiry);
        ngx_rbtree_delete(&ctx->sh->nonces, &seen->by_nonce);
        ngx_slab_free_locked(ctx->shpool, seen);
    }

    node = ctx->sh->nonces.root;
    sentinel = ctx->sh->nonces.sentinel;
    while (node != sentinel) {
        if (hash != node->key) {
            node = hash < node->key ? node->left : node->right;
            continue;
        }
        seen = (ngx_http_signedlink_seen_t *) node;
        rc = ngx_memcmp(nonce, seen->nonce, SL_NONCE_LEN);
        if (rc == 0) {
            ngx_shmtx_unlock(&ctx->shpool->mutex);
            return NGX_DECLINED;
        }
        node = rc < 0 ? node->left : node->right;
    }

    seen = ngx_slab_alloc_locked(ctx->shpool, sizeof(ngx_http_signedlink_seen_t));
    if (seen == NULL) {
        ngx_shmtx_unlock(&ctx->shpool->mutex);
        return NGX_BUSY;
    }
    ngx_memcpy(seen->nonce, nonce, SL_NONCE_LEN);
    seen->by_nonce.key = hash;
    /* Valid links have forget_at > now > 0 (their check passed at now). */
    seen->by_expiry.key = (ngx_rbtree_key_t) forget_at;
    ngx_rbtree_insert(&ctx->sh->nonces, &seen->by_nonce);
    ngx_rbtree_insert(&ctx->sh->expiries, &seen->by_expiry);

    ngx_shmtx_unlock(&ctx->shpool->mutex);
    return NGX_OK;
}


/* Requests */

static void
ngx_http_signedlink_cleanup(void *data)
{
    /* Nothing to free: the context lives in the request's pool. Its presence
     * in the cleanup list is what finds it again after a redirect. */
}

static ngx_http_signedlink_ctx_t *
ngx_http_signedlink_get_ctx(ngx_http_request_t *r)
{
    ngx_pool_cleanup_t         *cln;
    ngx_http_signedlink_ctx_t  *ctx;

    ctx = ngx_http_get_module_ctx(r, ngx_http_signedlink_module);
    if (ctx != NULL) {
        return ctx;
    }
    for (cln = r->pool->cleanup; cln; cln = cln->next) {
        if (cln->handler == ngx_http_signedlink_cleanup) {
            ctx = cln->data;
            ngx_http_set_ctx(r, ctx, ngx_http_signedlink_module);
            return ctx;
        }
    }
    return NULL;
}

static void *
ngx_http_signedlink_alloc(void *pool, size_t len)
{
    return ngx_pnalloc(pool, len);
}

static ngx_int_t
ngx_http_signedlink_request_link(ngx_http_request_t *r, ngx_http_signedlink_loc_conf_t *lcf,
    ngx_str_t *link)
{
    ngx_str_t   base, host;
    u_char     *p;

    if (lcf->link != NULL) {
        return ngx_http_complex_value(r, lcf->link, link);
    }

    if (lcf->origin.data != NULL) {
        base = lcf->origin;
    } else {
        /* The scheme and the Host header as sent (with its port, if any). */
        host = r->headers_in.host ? r->headers_in.host->value : r->headers_in.server;
        base.len = sizeof("https://") - 1 + host.len;
        base.data = ngx_pnalloc(r->pool, base.len);
        if (base.data == NULL) {
            return NGX_ERROR;
        }
#if (NGX_HTTP_SSL)
        if (r->connection->ssl) {
            p = ngx_cpymem(base.data, "https://", sizeof("https://") - 1);
        } else
#endif
        {
            p = ngx_cpymem(base.data, "http://", sizeof("http://") - 1);
        }
        p = ngx_cpymem(p, host.data, host.len);
        base.len = p - base.data;
    }

    link->data = ngx_pnalloc(r->pool, base.len + r->unparsed_uri.len + 1);
    if (link->data == NULL) {
        return NGX_ERROR;
    }
    link->len = sl_nginx_link_from_request(link->data, base.data, base.len, r->unparsed_uri.data,
                                           r->unparsed_uri.len);
    return NGX_OK;
}

static int64_t
ngx_http_signedlink_now(ngx_http_request_t *r, ngx_http_signedlink_loc_conf_t *lcf)
{
#ifdef SIGNEDLINK_NGINX_TEST_CLOCK
    ngx_str_t   v;
    ngx_uint_t  i, negative;
    uint64_t    u = 0;

    if (lcf->test_now != NULL && ngx_http_complex_value(r, lcf->test_now, &v) == NGX_OK && v.len > 0) {
        negative = v.data[0] == '-';
        for (i = negative; i < v.len; i++) {
            u = u * 10 + (uint64_t) (v.data[i] - '0');
        }
        return negative ? (int64_t) (0 - u) : (int64_t) u;
    }
#endif
    return (int64_t) ngx_time();
}

static int64_t
ngx_http_signedlink_forget_at(int64_t expires_at, int64_t leeway)
{
    if (expires_at > INT64_MAX - leeway) {
        return INT64_MAX;
    }
    return expires_at + leeway;
}

static time_t  ngx_http_signedlink_full_logged;

/* ngx_http_signedlink_check returns the request's verdict under lcf, checking
 * the link once per request (and once more only if a redirect lands in a
 * location with other settings or another link). NULL on an allocation
 * failure. */
static ngx_http_signedlink_ctx_t *
ngx_http_signedlink_check(ngx_http_request_t *r, ngx_http_signedlink_loc_conf_t *lcf)
{
    ngx_str_t                   link;
    ngx_int_t                   rc;
    ngx_uint_t                  held;
    int64_t                     now;
    ngx_pool_cleanup_t         *cln;
    ngx_http_signedlink_ctx_t  *ctx, *prev;

    /* Checked in this location already (the handler, then each variable). */
    ctx = ngx_http_get_module_ctx(r, ngx_http_signedlink_module);
    if (ctx != NULL && ctx->conf == lcf) {
        return ctx;
    }

    if (ngx_http_signedlink_request_link(r, lcf, &link) != NGX_OK) {
        return NULL;
    }

    held = 0;
    prev = ngx_http_signedlink_get_ctx(r);
    if (prev != NULL && prev->link.len == link.len && ngx_memcmp(prev->link.data, link.data, link.len) == 0) {
        if (prev->conf == lcf
            || (prev->conf->verifier == lcf->verifier && prev->conf->zone == lcf->zone))
        {
            return prev;
        }
        /* Same link in the same zone, already claimed by this request (before
         * a redirect): not a replay. */
        held = prev->status == SL_NGINX_VALID && lcf->zone != NULL && prev->conf->zone == lcf->zone;
    }

    ctx = ngx_pcalloc(r->pool, sizeof(ngx_http_signedlink_ctx_t));
    if (ctx == NULL) {
        return NULL;
    }
    ctx->conf = lcf;
    ctx->link = link;

    now = ngx_http_signedlink_now(r, lcf);
    if (sl_nginx_verify(lcf->verifier, link.data, link.len, now, &ctx->result, ngx_http_signedlink_alloc,
                        r->pool)
        != 0)
    {
        return NULL;
    }
    ctx->status = ctx->result.status;
    ctx->reason = ctx->result.reason;

    if (ctx->status == SL_NGINX_VALID && lcf->zone != NULL && !held) {
        rc = ngx_http_signedlink_claim_nonce(lcf->zone, ctx->result.link_nonce,
                 ngx_http_signedlink_forget_at(ctx->result.expires_at, sl_nginx_leeway(lcf->verifier)), now);
        if (rc == NGX_DECLINED) {
            ctx->status = SL_REPLAYED;
            ctx->reason = "REPLAYED";
        } else if (rc == NGX_BUSY) {
            /* Never accept what cannot be recorded: that could be a replay. */
            ctx->status = SL_STORE_FULL;
            ctx->reason = "REPLAY_STORE_FULL";
            /* The cycle's log, not the request's: that one appends the
             * request line, which holds the link. At most once a second. */
            if (ngx_time() != ngx_http_signedlink_full_logged) {
                ngx_http_signedlink_full_logged = ngx_time();
                ngx_log_error(NGX_LOG_ERR, ngx_cycle->log, 0,
                              "signedlink: single-use zone \"%V\" is full; links are refused until "
                              "some expire (make the zone larger)", &lcf->zone->shm.name);
            }
        }
    }
    if (ctx->status != SL_NGINX_VALID) {
        /* The claims are handed on for a valid link only. */
        ctx->result.claims_json = NULL;
        ctx->result.claims_json_len = 0;
    }

    cln = ngx_pool_cleanup_add(r->pool, 0);
    if (cln == NULL) {
        return NULL;
    }
    cln->handler = ngx_http_signedlink_cleanup;
    cln->data = ctx;
    ngx_http_set_ctx(r, ctx, ngx_http_signedlink_module);

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0, "signedlink: %s", ctx->reason);
    return ctx;
}

static ngx_int_t
ngx_http_signedlink_handler(ngx_http_request_t *r)
{
    ngx_int_t                        rc;
    ngx_uint_t                       status, i;
    ngx_str_t                        type = ngx_string("text/plain");
    ngx_http_err_page_t             *err_page;
    ngx_http_core_loc_conf_t        *clcf;
    ngx_http_complex_value_t         cv;
    ngx_http_signedlink_ctx_t       *ctx;
    ngx_http_signedlink_loc_conf_t  *lcf;

    lcf = ngx_http_get_module_loc_conf(r, ngx_http_signedlink_module);
    if (lcf->verifier == NULL || lcf->mode != SL_MODE_DENY) {
        return NGX_DECLINED;
    }

    ctx = ngx_http_signedlink_check(r, lcf);
    if (ctx == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    if (ctx->status == SL_NGINX_VALID) {
        return NGX_OK;
    }

    ngx_memzero(&cv, sizeof(cv));
    switch (ctx->status) {
    case SL_NGINX_KEY_LOOKUP_FAILED:
    case SL_STORE_FULL:
        status = NGX_HTTP_SERVICE_UNAVAILABLE;
        break;
    case SL_NGINX_EXPIRED:
        status = lcf->refusal_status == NGX_HTTP_NOT_FOUND ? NGX_HTTP_NOT_FOUND : lcf->expired_status;
        break;
    default:
        status = lcf->refusal_status;
    }
    /* An error_page for the status decides the answer (the verdict stays in
     * the variables); otherwise the answer is the module's own. */
    clcf = ngx_http_get_module_loc_conf(r, ngx_http_core_module);
    if (clcf->error_pages != NULL && r->uri_changes != 0) {
        err_page = clcf->error_pages->elts;
        for (i = 0; i < clcf->error_pages->nelts; i++) {
            if ((ngx_uint_t) err_page[i].status == status) {
                return status;
            }
        }
    }

    if (status == NGX_HTTP_NOT_FOUND && lcf->refusal_status == NGX_HTTP_NOT_FOUND) {
        ngx_str_set(&cv.value, "Not Found");
    } else {
        cv.value.data = (u_char *) ctx->reason;
        cv.value.len = ngx_strlen(ctx->reason);
    }

    /* The answer is sent here, so that its body is the reason word and
     * nothing else; the request ends with it. */
    rc = ngx_http_send_response(r, status, &type, &cv);
    ngx_http_finalize_request(r, rc);
    return NGX_DONE;
}


/* Variables */

typedef enum {
    SL_VAR_STATUS,
    SL_VAR_KID,
    SL_VAR_BASE_URL,
    SL_VAR_EXPIRES_AT,
    SL_VAR_NONCE,
    SL_VAR_CLAIMS,
    SL_VAR_TARGET
} ngx_http_signedlink_var_e;

static ngx_int_t
ngx_http_signedlink_variable(ngx_http_request_t *r, ngx_http_variable_value_t *v, uintptr_t data)
{
    u_char                          *p;
    ngx_http_signedlink_ctx_t       *ctx;
    ngx_http_signedlink_loc_conf_t  *lcf;

    v->valid = 1;
    v->no_cacheable = 0;
    v->not_found = 0;

    if (data == SL_VAR_TARGET) {
        /* The request target with the clients' escapes undone. */
        p = ngx_pnalloc(r->pool, r->unparsed_uri.len + 1);
        if (p == NULL) {
            return NGX_ERROR;
        }
        v->len = sl_nginx_link_from_request(p, NULL, 0, r->unparsed_uri.data, r->unparsed_uri.len);
        v->data = p;
        return NGX_OK;
    }

    lcf = ngx_http_get_module_loc_conf(r, ngx_http_signedlink_module);
    if (lcf->verifier != NULL) {
        ctx = ngx_http_signedlink_check(r, lcf);
        if (ctx == NULL) {
            return NGX_ERROR;
        }
    } else {
        /* A location without "signedlink on" (an error_page target, a named
         * location) sees the verdict of the one the request came from. */
        ctx = ngx_http_signedlink_get_ctx(r);
        if (ctx == NULL) {
            v->not_found = 1;
            return NGX_OK;
        }
    }

    switch (data) {
    case SL_VAR_STATUS:
        v->data = (u_char *) ctx->reason;
        v->len = ngx_strlen(ctx->reason);
        return NGX_OK;
    case SL_VAR_EXPIRES_AT:
        if (ctx->result.kid == NULL) {
            break;
        }
        p = ngx_pnalloc(r->pool, NGX_INT64_LEN);
        if (p == NULL) {
            return NGX_ERROR;
        }
        v->data = p;
        v->len = ngx_sprintf(p, "%L", ctx->result.expires_at) - p;
        return NGX_OK;
    case SL_VAR_KID:
        v->data = ctx->result.kid;
        v->len = ctx->result.kid_len;
        break;
    case SL_VAR_BASE_URL:
        v->data = ctx->result.base_url;
        v->len = ctx->result.base_url_len;
        break;
    case SL_VAR_NONCE:
        v->data = ctx->result.link_nonce;
        v->len = ctx->result.link_nonce_len;
        break;
    case SL_VAR_CLAIMS:
        v->data = ctx->result.claims_json;
        v->len = ctx->result.claims_json_len;
        break;
    }
    if (v->data == NULL) {
        v->len = 0;
        v->not_found = 1;
    }
    return NGX_OK;
}

static ngx_http_variable_t ngx_http_signedlink_vars[] = {
    { ngx_string("signedlink_status"), NULL, ngx_http_signedlink_variable, SL_VAR_STATUS,
      NGX_HTTP_VAR_NOCACHEABLE, 0 },
    { ngx_string("signedlink_kid"), NULL, ngx_http_signedlink_variable, SL_VAR_KID,
      NGX_HTTP_VAR_NOCACHEABLE, 0 },
    { ngx_string("signedlink_base_url"), NULL, ngx_http_signedlink_variable, SL_VAR_BASE_URL,
      NGX_HTTP_VAR_NOCACHEABLE, 0 },
    { ngx_string("signedlink_expires_at"), NULL, ngx_http_signedlink_variable, SL_VAR_EXPIRES_AT,
      NGX_HTTP_VAR_NOCACHEABLE, 0 },
    { ngx_string("signedlink_nonce"), NULL, ngx_http_signedlink_variable, SL_VAR_NONCE,
      NGX_HTTP_VAR_NOCACHEABLE, 0 },
    { ngx_string("signedlink_claims"), NULL, ngx_http_signedlink_variable, SL_VAR_CLAIMS,
      NGX_HTTP_VAR_NOCACHEABLE, 0 },
    { ngx_string("signedlink_target"), NULL, ngx_http_signedlink_variable, SL_VAR_TARGET, 0, 0 },
    ngx_http_null_variable
};

static ngx_int_t
ngx_http_signedlink_add_variables(ngx_conf_t *cf)
{
    ngx_http_variable_t  *var, *v;

    for (v = ngx_http_signedlink_vars; v->name.len; v++) {
        var = ngx_http_add_variable(cf, &v->name, v->flags);
        if (var == NULL) {
            return NGX_ERROR;
        }
        var->get_handler = v->get_handler;
        var->data = v->data;
    }
    return NGX_OK;
}

static ngx_int_t
ngx_http_signedlink_init(ngx_conf_t *cf)
{
    ngx_http_handler_pt        *h;
    ngx_http_core_main_conf_t  *cmcf;

    cmcf = ngx_http_conf_get_module_main_conf(cf, ngx_http_core_module);
    h = ngx_array_push(&cmcf->phases[NGX_HTTP_ACCESS_PHASE].handlers);
    if (h == NULL) {
        return NGX_ERROR;
    }
    *h = ngx_http_signedlink_handler;
    return NGX_OK;
}
