-- Tells which version Demo.app has once the chain of patches has ended.
function korvunapplescript(path)
  local info = io.open(path .. "/Contents/Info.plist")
  if not info then return end
  local text = info:read("a")
  info:close()
  local version = text:match("CFBundleShortVersionString</key>%s*<string>([^<]*)")
  print("Demo Updater: Demo.app is now version " .. (version or "unknown"))
end
