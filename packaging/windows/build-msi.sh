#!/bin/sh
# Builds the Windows Installer package from the build's staging folder, which holds product.wxs,
# defines.wxi and the files they name (cmake/Packaging.cmake puts them there):
#   build-msi.sh <staging folder> <version> <product name> <package.msi>
# WIXL, MSIBUILD and MSIINFO name the tools (default: wixl, msibuild and msiinfo on the PATH).
#
# wixl writes every string of the database in Windows-1252, where a Chinese name has no form: the
# package is built with the ASCII package name in the name fields, then its code page becomes 936
# (GBK, which Windows Installer reads; it takes no UTF-8 database) and the product's own name is
# written into those fields.
set -eu
if [ $# -ne 4 ]; then
  echo "usage: $0 <staging folder> <version> <product name> <package.msi>" >&2
  exit 2
fi
staging=$1
version=$2
product=$3
output=$4
case $product in
  *\'*) echo "$0: the product name must not hold a quotation mark: $product" >&2; exit 2 ;;
esac
export LC_ALL=C.UTF-8
wixl=${WIXL:-wixl}
msibuild=${MSIBUILD:-msibuild}
msiinfo=${MSIINFO:-msiinfo}

work="$output.building"
rm -f "$work"
# wixl finds the files a descriptor names beside the descriptor only.
(cd "$staging" && "$wixl" -a x64 -D "QV_VERSION=$version" -o "$work" product.wxs) 2>&1 |
  grep -v 'builder.vala:[0-9]*: unimplemented' >&2 || true
[ -f "$work" ] || { echo "$0: wixl built no package" >&2; exit 1; }

upgrade_code=$("$msiinfo" export "$work" Property | awk -F '\t' '$1 == "UpgradeCode" { print $2 }' | tr -d '\r')
[ -n "$upgrade_code" ] || { echo "$0: the package has no upgrade code" >&2; exit 1; }
codepage="$output.codepage.idt"
printf '\r\n\r\n936\t_ForceCodepage\r\n' >"$codepage"
# The short names stand where a system keeps 8.3 names only. A package of the same version (built
# again, so with another product code) replaces the installed one too, rather than being installed
# beside it: the upgrade's version range includes its upper end (512, with 1: migrate features;
# the attributes are part of the row's key, so the row is written anew).
"$msibuild" "$work" -i "$codepage" \
  -q "UPDATE \`Property\` SET \`Value\` = '$product' WHERE \`Property\` = 'ProductName'" \
  -q "UPDATE \`Directory\` SET \`DefaultDir\` = 'QUORVALE|$product' WHERE \`Directory\` = 'INSTALLDIR'" \
  -q "UPDATE \`Shortcut\` SET \`Name\` = 'QUORVALE|$product' WHERE \`Shortcut\` = 'StartMenuShortcut'" \
  -q "UPDATE \`Feature\` SET \`Title\` = '$product' WHERE \`Feature\` = 'Complete'" \
  -q "UPDATE \`LaunchCondition\` SET \`Description\` = '已安装更新版本的$product。' WHERE \`Condition\` = 'NOT WIX_DOWNGRADE_DETECTED'" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"
rm -f "$codepage"
mv -f "$work" "$output"
