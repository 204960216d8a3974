// Page scripts of the console's account editor: the checks of the new ID and of the mail
// address, the next board group for a new middle manager, the deletion of a forwarding address
// (posted with the session's CSRF field) and the help block.
function kxEditForm() {
  return document.forms['form_acc'];
}
// A text of the language pack that the console frame carries in the element kxasks.
function kxText(n) {
  var e = document.getElementById('kxasks');
  return e ? e.getAttribute('data-ask' + n) || '' : '';
}
function NewIDcheck() {
  var f = kxEditForm();
  var id = f.NewID.value;
  if (id == '') {
    alert(kxText(417));
  } else if (id.length > 31 || id.charAt(0) == '.' || !/^[A-Za-z0-9._-]+$/.test(id)) {
    alert(kxText(418));
  } else {
    alert(kxText(419).replace('%s', id));
  }
}
function Emailcheck() {
  var v = kxEditForm().Domain.value;
  if (v == '' || /^[A-Za-z0-9._-]+(@[A-Za-z0-9._-]+)?\.[A-Za-z0-9-]+$/.test(v) ||
      /^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$/.test(v)) {
    alert(kxText(420));
  } else {
    alert(kxText(421));
  }
}
function BoardGroupApply(next) {
  var f = kxEditForm();
  if (f.MidAdmin.checked && (f.BoardGroup.value == '' || f.BoardGroup.value == '0')) {
    f.BoardGroup.value = next;
  }
}
function AccDelFW(id, email) {
  var asks = document.getElementById('kxasks'), q = '';
  if (asks) { q = asks.getAttribute('data-ask295') || ''; }
  if (!confirm(q.replace('%s', email))) {
    return;
  }
  var src = kxEditForm();
  var f = document.createElement('form');
  f.method = 'post';
  f.action = src.getAttribute('action');
  var fields = {Job: 'RootUserEdit', ID: id, OK: 'Save', DelFW: '1', FWEmail: email, CSRF: src.CSRF.value};
  for (var name in fields) {
    var i = document.createElement('input');
    i.type = 'hidden';
    i.name = name;
    i.value = fields[name];
    f.appendChild(i);
  }
  document.body.appendChild(f);
  f.submit();
}
function helpview() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'block'; } }
function helpclose() { var h = document.getElementById('help_print'); if (h) { h.style.display = 'none'; } }
