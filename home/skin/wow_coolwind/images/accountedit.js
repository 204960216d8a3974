// Page scripts of the console's account editor: the checks of the new ID and of the mail
// address, the next board group for a new middle manager, the deletion of a forwarding address
// (posted with the session's CSRF field) and the help block.
function kxEditForm() {
  return document.forms['form_acc'];
}
function NewIDcheck() {
  var f = kxEditForm();
  var id = f.NewID.value;
  if (id == '') {
    alert('Enter the new ID.');
  } else if (id.length > 31 || id.charAt(0) == '.' || !/^[A-Za-z0-9._-]+$/.test(id)) {
    alert('An ID is at most 31 letters, digits, ".", "-" or "_", not beginning with ".".');
  } else {
    alert(id + ': the form of the ID is correct.');
  }
}
function Emailcheck() {
  var v = kxEditForm().Domain.value;
  if (v == '' || /^[A-Za-z0-9._-]+(@[A-Za-z0-9._-]+)?\.[A-Za-z0-9-]+$/.test(v) ||
      /^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$/.test(v)) {
    alert('The form of the address is correct.');
  } else {
    alert('This is not a domain or a mail address.');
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
