// Placeholder translation unit until the command-line commands exist.
namespace korvun::cli {}
