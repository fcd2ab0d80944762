// Folder trees copied, measured and removed through directory descriptors opened without
// following links: a link met on either side, or swapped in while the work runs, is copied or
// removed as a link and never written or walked through. Worktree snapshots are written and
// restored with it; what a tree means (a worktree, a snapshot) is left to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quorvane::projects {

// Makes the folder `destination` (created with its ancestors when missing) equal to the tree at
// `source`, in listing order, leaving a top-level ".git" out on both sides (a worktree's link to
// its repository is neither copied nor removed). Folders and regular files end with the source's
// permission bits (a folder is 0700 until everything below it is in, a file 0600 until its bytes
// are), links are recreated as links; sockets, FIFOs and devices are skipped. What the destination
// holds and the source does not is removed, and an entry of another kind in the way is replaced,
// so a restored tree keeps the source's deletions. The folder `destination` itself keeps its mode
// (copy_folder_mode gives it the source's) and is never copied into itself. Returns the bytes of
// the files copied.
Result<std::uint64_t> copy_directory_contents(const std::filesystem::path& source,
                                              const std::filesystem::path& destination);
// The same into the open folder `destination`, named `destination_path` in messages.
Result<std::uint64_t> copy_directory_into(const std::filesystem::path& source, int destination,
                                          const std::filesystem::path& destination_path);

// Gives the open folder `destination` (named `destination_path` in messages) the permission bits
// of the folder `source`, whose last step must not be a link.
Status copy_folder_mode(const std::filesystem::path& source, int destination,
                        const std::filesystem::path& destination_path);

// Opens the folder `base` (links in it followed: it is a place the user configured), then each
// of `steps` below it without following a link, making a missing step when `create` (0777
// before the umask). A step that is a link: "refusing to go through the link {}"; other failures
// "failed to open {}" / "failed to create {}" with the OS error.
Result<UniqueFd> open_directory_steps(const std::filesystem::path& base, const std::vector<std::string>& steps,
                                      bool create);

// Removes the entry `name` of the open folder `dir` with everything below it; a link is removed
// itself, and a folder its owner may not write is made writable to be emptied. An entry already gone is nothing to remove. "failed to remove {shown}" on failure.
Status remove_tree_at(int dir, const std::string& name, const std::filesystem::path& shown);

// The bytes of the regular files below `folder` (links not followed); nothing when the folder
// cannot be opened.
std::optional<std::uint64_t> tree_size(const std::filesystem::path& folder);

}  // namespace quorvane::projects
