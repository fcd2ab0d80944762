/*
 * Checks the permission answers an application context gives: which addresses may be opened, and
 * which shell operations a named window may run. Both tests build the context from an empty asset
 * table, so none of the expected answers depends on a bundled page.
 */
#include <gtest/gtest.h>

#include "app_context/application_context.h"

namespace quorvane::app_context {
namespace {

TEST(ApplicationContext, OpenerScopeAllowsWebAndMailAddressesOnly) {
    const AssetTable none;
    const auto ctx = build_application_context(none);
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme is matched without regard to case, so "HTTP:" passes. An allowed scheme is not
    // enough, though: a newline or a space anywhere in the address refuses it.
    const Case cases[] = {
        {"https://example.com/x", true},
        {"HTTP://example.com", true},
        {"mailto:dev@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"quorvane://localhost/index.html", false},
        {"tel:+123", false},
        {"https://example.com/\nx", false},
        {"https://exa mple.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(ctx, c.url), c.allowed) << c.url;
}

TEST(ApplicationContext, ShellOperationsAreGrantedToTheMainWindowOnly) {
    const AssetTable none;
    const auto ctx = build_application_context(none);
    EXPECT_TRUE(shell_operation_allowed(ctx, "main", "window.startDragging"));
    EXPECT_TRUE(shell_operation_allowed(ctx, "main", "dialog.open"));
    EXPECT_TRUE(shell_operation_allowed(ctx, "main", "updater.check"));
    EXPECT_FALSE(shell_operation_allowed(ctx, "other", "dialog.open"));
    EXPECT_FALSE(shell_operation_allowed(ctx, "main", "dialog.save"));
    EXPECT_FALSE(shell_operation_allowed(ctx, "main", "get_bootstrap_state"));
    // A bare prefix is not a grant: "window.startDragging" is allowed, "window" is not.
    EXPECT_FALSE(shell_operation_allowed(ctx, "main", "window"));
    // No feed in this build: a check must answer that there is no update.
    EXPECT_FALSE(ctx.updater.configured());
}

}  // namespace
}  // namespace quorvane::app_context
