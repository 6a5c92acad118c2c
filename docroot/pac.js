// Proxy auto-configuration: listed names and their sub-domains go to zqld's HTTP
// proxy, everything else goes direct. Rendered by zqld at every request.
var proxy = "PROXY {{proxy}}";

var domains = {
{{#domains}}
  "{{.}}": 1,
{{/domains}}
};

var hasOwn = Object.prototype.hasOwnProperty;

function FindProxyForURL(url, host) {
  // The host itself, then each of its parent names: "a.b.c", "b.c", "c".
  var name = host;
  for (;;) {
    if (hasOwn.call(domains, name)) return proxy;
    var dot = name.indexOf(".");
    if (dot < 0) return "DIRECT";
    name = name.substring(dot + 1);
  }
}
