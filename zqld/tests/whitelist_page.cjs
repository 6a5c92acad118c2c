// Drives the whitelist page in headless Chromium: it lists the block list, adds a name,
// shows the refusal of a duplicate, and deletes the name.
//   node whitelist_page.cjs <dir holding node_modules> <http://api address> <profile dir>
"use strict";
const path = require("path");
const { chromium } = require(path.join(process.argv[2], "node_modules", "playwright-core"));
const base = process.argv[3];
const profile = process.argv[4];

async function main() {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    timeout: 30000,
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(base + "/");
    const names = page.locator("#list li .name");
    await names.filter({ hasText: /^seed\.test$/ }).waitFor();

    await page.fill("#domain", "added.test");
    await page.click("button[type=submit]");
    await names.filter({ hasText: /^added\.test$/ }).waitFor();

    await page.fill("#domain", "added.test");
    await page.click("button[type=submit]");
    await page.locator("#message", { hasText: "域名已存在" }).waitFor();

    await page.locator("#list li", { hasText: "added.test" }).getByRole("button").click();
    await names.filter({ hasText: /^added\.test$/ }).waitFor({ state: "detached" });
    const left = await names.allTextContents();
    console.log("names: " + JSON.stringify(left));
  } finally {
    await context.close();
  }
}

main().then(() => process.exit(0), (e) => { console.error(String(e && e.stack || e)); process.exit(1); });
